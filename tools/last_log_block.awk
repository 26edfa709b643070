# Prints the last block of a change log read as UTF-8 text, with its lines of
# changed users cut to the first three and a count of the rest, so that a run's
# result fits on one screen:  awk -f last_log_block.awk KESTRAN.LOG
# A block is an empty line, the date, a line of "=", one line per changed user,
# then a line of "-", the summary, the run time and another line of "-".
{ sub(/\r$/, "") }
/^$/ { n = 0 }
{ line[++n] = $0 }
END {
  shown = 3
  changes = n - 7
  for (i = 1; i <= n; i++) {
    if (changes <= shown + 1 || i <= 3 + shown || i > n - 4) {
      print line[i]
    } else if (i == 3 + shown + 1) {
      printf "[... %d more changed users ...]\n", changes - shown
    }
  }
}
