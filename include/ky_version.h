/*
 * ky_version.h - the version of the kit, in one place.
 *
 * Read by the public headers (tarvex.h, morbel.h) and by the VERSIONINFO
 * resources of Tarvex.dll and Morbel.dll, so the version a host compiles
 * against and the one Windows shows in a DLL's Properties are the same
 * numbers. Macros only: the resource compiler reads this file too.
 *
 * A new release changes the four numbers here and nothing else; the kit's
 * archive is named after them too (tarvex-morbel-kit-1.0.0.0-win32.zip).
 */
#ifndef KY_VERSION_H
#define KY_VERSION_H

#define KY_VERSION_MAJOR 1
#define KY_VERSION_MINOR 0
#define KY_VERSION_PATCH 0
#define KY_VERSION_BUILD 0

/* 0xMMmmppbb, for comparisons in code: 1.0.0.0 is 0x01000000. */
#define KY_VERSION_NUMBER                                                            \
    ((KY_VERSION_MAJOR << 24) | (KY_VERSION_MINOR << 16) | (KY_VERSION_PATCH << 8) | \
     KY_VERSION_BUILD)

#define KY_VERSION_STR_(x) #x
#define KY_VERSION_STR(x)  KY_VERSION_STR_(x)

/* "1.0.0.0" */
#define KY_VERSION_TEXT                                                                           \
    KY_VERSION_STR(KY_VERSION_MAJOR)                                                              \
    "." KY_VERSION_STR(KY_VERSION_MINOR) "." KY_VERSION_STR(KY_VERSION_PATCH) "." KY_VERSION_STR( \
        KY_VERSION_BUILD)

#define KY_COMPANY_NAME "Tarvex and Morbel developers"
#define KY_PRODUCT_NAME "Tarvex and Morbel smart-card reader libraries"
#define KY_COPYRIGHT    "Copyright (C) 2026 Tarvex and Morbel developers"

#endif /* KY_VERSION_H */
