// Entry point placeholder; replaced by the process-role dispatch.
int wmain(int, wchar_t**) { return 0; }
