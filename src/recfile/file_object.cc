#include "recfile/file_object.h"

#include "dosrt/failure_note.h"
#include "recfile/buffer_sizing.h"
#include "recfile/io_error_report.h"

namespace kestran::recfile {

void FileObject::Destroy() { IoStatus = ReleaseBuffer(Source, Buffer); }

void FileObject::ShowDiagnostics(std::string_view label) {
  ShowDiagnosticsBlock(label, MaxBytes, RecordLength, Capacity);
}

void FileObject::ReportError(std::string_view message) { ReportIoError(IoStatus, message); }

void FileObject::TakeBufferIn(std::string_view label) {
  BufferGrant grant = TakeBuffer(Source, MaxBytes, RecordLength);
  Capacity = grant.capacity;
  Buffer = grant.buffer;
  IoStatus = grant.status;
  LoadedCount = 0;
  CurrentIndex = 0;
  ShowCreationDiagnostics(label, MaxBytes, RecordLength, Capacity);
}

bool FileObject::AdmitToOpen() {
  if (Capacity == 0) {
    if (IoStatus != 0) dosrt::NoteEndCause("no memory for a file's buffer");
    ReportError("INIT for this file reported bad return code");
  }
  if (Capacity > 0 && Buffer != nullptr) return true;
  IoStatus = kNoUsableBuffer;
  return false;
}

}  // namespace kestran::recfile
