#pragma once
// Environment variables. A variable X may instead be given as a file named by X_FILE (a secret
// kept out of the environment); `vesk_fileenv` reads either, and setting both is an error.
// The environment is process-wide: setting a variable while another thread reads one is not
// safe.

class AceAttach;

// Copy of the variable's value in `arena`, or null when it is not set.
[[nodiscard]] char* vesk_getenv(const char* name, AceAttach* arena);
// The value of `name`, or the whole content of the file named by `name`_FILE (exactly its
// bytes, nothing trimmed), in `arena`; null when neither is set. Throws AceException "Cannot
// read environment variable" when both are set (even empty), "File does not exist" when the
// file is missing and "File cannot be opened" when it cannot be read. The texts name the
// variables only, never the value.
[[nodiscard]] char* vesk_fileenv(const char* name, AceAttach* arena);
// The system call's result.
[[nodiscard]] int vesk_setenv(const char* name, const char* value, int overwrite);
[[nodiscard]] int vesk_usetenv(const char* name);
