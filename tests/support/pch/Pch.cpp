// Compiles the shared precompiled headers; the programs use them, not this file.
