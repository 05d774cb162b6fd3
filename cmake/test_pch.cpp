// Compiles the test executables' shared precompiled header; it holds no code.
