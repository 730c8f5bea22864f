/* serial_types.h (Windows) - the serial types and constants are the system's own. */
#ifndef DETECT_SERIAL_TYPES_H
#define DETECT_SERIAL_TYPES_H

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif /* DETECT_SERIAL_TYPES_H */
