#include "userfile/user_record.h"
