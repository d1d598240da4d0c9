# The Windows build of copy: defined with the Win32 platform.
