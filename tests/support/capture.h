// NOTE FOR THE OWNER OF THIS FILE: the engineer writing the table and decoder
// tests created a file at this path by mistake at 12:55, overwriting the
// capture.h that had just been written here.  Its earlier content could not be
// recovered; please write it again.  (The decoder tests now use
// support/dump_capture.h and do not include this file.)
#error "tests/support/capture.h was overwritten by mistake; please re-create it"
