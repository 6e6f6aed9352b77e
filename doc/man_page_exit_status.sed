# The --help text ends with its exit codes; the manual page has them in its
# own EXIT STATUS section (from doc/<command>.h2m), so the copy help2man made
# of the help's block, an "Exit status:" subsection just before that
# section, is dropped.
/^\.SS "Exit status:"$/,/^\.SH "EXIT STATUS"$/{
  /^\.SH "EXIT STATUS"$/!d
}
