// Marks a definition of libdssdk as part of its exported interface; the
// library builds with hidden visibility, so everything else stays internal.
#ifndef VX_DIVA_SIM_EXPORT_H
#define VX_DIVA_SIM_EXPORT_H

#if defined(_WIN32)
#define DSSDK_SIM_EXPORT __declspec(dllexport)
#else
#define DSSDK_SIM_EXPORT __attribute__((visibility("default")))
#endif

#endif
