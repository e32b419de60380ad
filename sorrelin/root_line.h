// sorrelin's reading of its text files (root_agent_conf, the node role file, the SMART map file) line by
// line, each line into a fixed buffer.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Reads the next line of fp: its first size - 1 bytes (the line feed among them when they reach it) into
// buf, ended by a NUL; the rest of a longer line is read and dropped, so that it is never taken for a
// line of its own. False, with buf emptied, at the end of the file. size must be at least 1.
bool RootReadLine(FILE *fp, char *buf, size_t size);
