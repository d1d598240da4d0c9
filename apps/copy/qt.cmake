# The Linux build of copy: defined with the Qt platform.
