/* vdicom: symbol export and C/C++ linkage helpers shared by every public header. */
#ifndef VDICOM_EXPORT_H
#define VDICOM_EXPORT_H

/* The library is built with -fvisibility=hidden; only what carries this
   macro (the V_Dicom... functions and the public classes) is exported. */
#define VDICOM_API __attribute__((visibility("default")))

#ifdef __cplusplus
#  define VDICOM_EXTERN_C_BEGIN extern "C" {
#  define VDICOM_EXTERN_C_END }
#else
#  define VDICOM_EXTERN_C_BEGIN
#  define VDICOM_EXTERN_C_END
#endif

/* Declares an opaque class handle for C callers; C++ sees the real class. */
#ifdef __cplusplus
#  define VDICOM_HANDLE(name) class name;
#else
#  define VDICOM_HANDLE(name) typedef struct name name;
#endif

#endif
