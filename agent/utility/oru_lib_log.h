// The run log's sinks for the platform libraries that print lines of their own (the message library, the
// destination rule): main registers each with its library at start; before that their lines go to
// standard error.
#pragma once

// The message library's sink (tvuc_log_sink_t): an error line, or a debug line where the library says
// so, "[tvuc,LINE] FUNCTION:TEXT", with the caller's function given as the library has it (a template's
// arguments and the scopes left out), counted per line number like every call site.
void oru_tvuc_log_sink(const char *func, int line, bool debug, const char *text);

// The destination rule's sink (nrv_dest_log_sink_t of bindrule/dest_rule.h): a destination's first refusal
// is a warning, its repeats debug lines, "[FILE,LINE] FUNCTION:TEXT" naming the call that was refused.
void oru_dest_rule_log_sink(const char *file, int line, const char *func, bool repeat, const char *text);
