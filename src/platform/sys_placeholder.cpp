// Keeps the library non-empty until its backends exist.
