// Temporary files of the tool in $TMPDIR that no end of the process leaves
// behind.
#pragma once

// An unnamed file (O_TMPFILE) in $TMPDIR (default /tmp), open for reading
// and writing; where that file system has none, a named one whose name is
// gone before the first byte is written. -1 with errno set when neither can
// be made.
int unnamed_temporary();
