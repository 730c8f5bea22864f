/*
 * text.c - the ANSI code page, the names a host's ANSI calls can reach, and
 * a font for Big5 text.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <stdio.h>
#include <string.h>

/* Whether a host's ANSI calls reach `path` as it is: the name must go to the
 * ANSI code page and back unchanged. A character with no place in it becomes
 * "?" (no such file), or, worse, a look-alike by best fit ("café" as "cafe"
 * under 950), which can name a different file. *seen gets what those calls
 * would name instead. */
static int AnsiReaches(const char *path, char *seen, size_t seenSize) {
    WCHAR wide[PATH_BYTES], back[PATH_BYTES];
    char ansi[PATH_BYTES * 2];
    BOOL lost = FALSE;
    if (!ToWide(path, wide, PATH_BYTES)) {
        return 0;
    }
    /* Without WC_NO_BEST_FIT_CHARS, as a host's own conversions do. */
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, sizeof ansi, NULL, &lost) == 0 ||
        MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, PATH_BYTES) == 0) {
        return 0;
    }
    if (!lost && lstrcmpW(wide, back) == 0) {
        return 1;
    }
    if (!ToUtf8(back, seen, (int)seenSize)) {
        snprintf(seen, seenSize, "?");
    }
    return 0;
}

int CheckAnsiName(const char *subject, const char *path) {
    char seen[PATH_BYTES], codePage[16];
    if (AnsiReaches(path, seen, sizeof seen)) {
        return 1;
    }
    snprintf(codePage, sizeof codePage, "%u", GetACP());
    REPORT_SAY(&g_report, MSG_ANSI_NAME, subject, path, codePage, seen);
    return 0;
}

typedef struct FontsFound {
    int count;
    char first[LF_FACESIZE * 3];
} FontsFound;

static int CALLBACK CountFont(const LOGFONTW *font, const TEXTMETRICW *metric, DWORD type,
                              LPARAM data) {
    FontsFound *found = (FontsFound *)data;
    (void)metric;
    (void)type;
    if (found->count++ == 0) {
        ToUtf8(font->lfFaceName, found->first, (int)sizeof found->first);
    }
    return 1;
}

void CheckText(void) {
    UINT acp = GetACP();
    LOGFONTW wanted;
    HDC dc;
    FontsFound found;
    char codePage[16];

    if (acp == 950) {
        ReportOk(&g_report, "code page", "the ANSI code page is 950 (Traditional Chinese, Big5)");
    } else {
        snprintf(codePage, sizeof codePage, "%u", acp);
        REPORT_SAY(&g_report, MSG_CODE_PAGE, NULL, codePage);
    }

    memset(&wanted, 0, sizeof wanted);
    wanted.lfCharSet = CHINESEBIG5_CHARSET;
    memset(&found, 0, sizeof found);
    dc = CreateCompatibleDC(NULL);
    if (dc != NULL) {
        EnumFontFamiliesExW(dc, &wanted, (FONTENUMPROCW)CountFont, (LPARAM)&found, 0);
        DeleteDC(dc);
    }
    if (found.count > 0) {
        ReportOk(&g_report, "Big5 font", "\"%s\"%s", found.first,
                 found.count > 1 ? " and other fonts for Big5 text" : "");
    } else {
        REPORT_SAY0(&g_report, MSG_NO_BIG5_FONT, NULL);
    }
}
