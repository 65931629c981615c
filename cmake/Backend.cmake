# The platform backend folder: the real Windows calls, or the Linux stand-in.
if(WIN32)
  set(KS_PLATFORM_BACKEND win32)
else()
  set(KS_PLATFORM_BACKEND linux)
endif()
