/*
 * boxes_host.exe - the message boxes of kyUploadData as the user sees them:
 * the real MessageBoxA, on a display, read back and closed like a user would.
 *
 *   boxes_host.exe [--hold PATH] connect|memory FILE SIZE COUNT
 *   boxes_host.exe [--hold PATH] summary FILE SIZE COUNT UPLOADED RECORDS BYTES
 *
 *   connect  nothing listens where Lumbra links: "連線失敗!" / "錯誤", 4000
 *   memory   SIZE is more than a 32-bit process can allocate:
 *            "空間不足!" / "錯誤訊息", 6016
 *   summary  a real upload: the summary / "資料傳送成功", 0; UPLOADED is the
 *            upload time as the box shows it (YYYY-MM-DD hh:mm:ss), RECORDS
 *            and BYTES the record count and file size the data centre saw.
 *            The receive time is the data centre's clock: only its form is
 *            checked.
 *
 * A WH_CBT hook on this thread sees each box on HCBT_ACTIVATE, reads its
 * caption and its text control (id 0xFFFF) with GetWindowTextA and
 * GetWindowTextW, and presses OK (BM_CLICK on the button). The bytes must be
 * the Big5 texts, and the UTF-16 must be what those texts mean: under any
 * ANSI code page but 950 the bytes still round-trip while the box shows
 * mojibake, so GetACP() must be 950 as well.
 *
 * --hold PATH leaves each box on the screen until PATH exists (it is then
 * deleted), after printing "shown <case> <x> <y> <width> <height>", so that
 * a screenshot can be taken. Prints PASS / FAIL lines; exit status 0 only if
 * all passed.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "include/tarvex.h"

#define TEXT_ROOM 512

#define HOST_NAME "boxes_host"
#include "tests/win32/host_check.h"

static void PrintBytes(const char *label, const char *text) {
    const unsigned char *p;
    printf("boxes_host:   %s bytes:", label);
    for (p = (const unsigned char *)text; *p; ++p) {
        printf(" %02x", *p);
    }
    printf("\n");
}

static void PrintUnits(const char *label, const WCHAR *text) {
    printf("boxes_host:   %s UTF-16:", label);
    for (; *text; ++text) {
        printf(" %04x", (unsigned)*text);
    }
    printf("\n");
}

/* The texts, once as the Big5 bytes that Tarvex passes to MessageBoxA and
 * once as the UTF-16 that they stand for. Escapes on purpose: 功 ends in the
 * byte 0x5C. */
static const char kCaptionError[] = "\xBF\xF9\xBB\x7E"; /* 錯誤 */
static const WCHAR kCaptionErrorW[] = {0x932F, 0x8AA4, 0};
static const char kConnectFailed[] = "\xB3\x73\xBD\x75\xA5\xA2\xB1\xD1!"; /* 連線失敗! */
static const WCHAR kConnectFailedW[] = {0x9023, 0x7DDA, 0x5931, 0x6557, '!', 0};
static const char kCaptionErrorMessage[] = "\xBF\xF9\xBB\x7E\xB0\x54\xAE\xA7"; /* 錯誤訊息 */
static const WCHAR kCaptionErrorMessageW[] = {0x932F, 0x8AA4, 0x8A0A, 0x606F, 0};
static const char kNoMemory[] = "\xAA\xC5\xB6\xA1\xA4\xA3\xA8\xAC!"; /* 空間不足! */
static const WCHAR kNoMemoryW[] = {0x7A7A, 0x9593, 0x4E0D, 0x8DB3, '!', 0};
static const char kCaptionDone[] =
    "\xB8\xEA\xAE\xC6\xB6\xC7\xB0\x65\xA6\xA8\xA5\x5C"; /* 資料傳送成功 */
static const WCHAR kCaptionDoneW[] = {0x8CC7, 0x6599, 0x50B3, 0x9001, 0x6210, 0x529F, 0};

/* The summary's fixed parts: 上傳時間: 上傳筆數: 筆 檔案大小: " Bytes" 接收時間: */
static const char kUploadTime[] = "\xA4\x57\xB6\xC7\xAE\xC9\xB6\xA1:";
static const WCHAR kUploadTimeW[] = {0x4E0A, 0x50B3, 0x6642, 0x9593, ':', 0};
static const char kRecordCount[] = "\xA4\x57\xB6\xC7\xB5\xA7\xBC\xC6:";
static const WCHAR kRecordCountW[] = {0x4E0A, 0x50B3, 0x7B46, 0x6578, ':', 0};
static const char kRecordWord[] = "\xB5\xA7";
static const WCHAR kRecordWordW[] = {0x7B46, 0};
static const char kFileSize[] = "\xC0\xC9\xAE\xD7\xA4\x6A\xA4\x70:";
static const WCHAR kFileSizeW[] = {0x6A94, 0x6848, 0x5927, 0x5C0F, ':', 0};
static const char kReceiveTime[] = "\xB1\xB5\xA6\xAC\xAE\xC9\xB6\xA1:";
static const WCHAR kReceiveTimeW[] = {0x63A5, 0x6536, 0x6642, 0x9593, ':', 0};

/* The two failures, each with its box and the result that goes with it. */
static const struct FailureBox {
    const char *name;
    const char *caption;
    const WCHAR *captionW;
    const char *text;
    const WCHAR *textW;
    int32_t result;
} kFailureBoxes[] = {
    {"connect", kCaptionError, kCaptionErrorW, kConnectFailed, kConnectFailedW, UPLOAD_ERR_CONNECT},
    {"memory", kCaptionErrorMessage, kCaptionErrorMessageW, kNoMemory, kNoMemoryW,
     UPLOAD_ERR_NO_MEMORY},
};

/* What the one box of this run must show. */
static struct {
    const char *name;
    char caption[TEXT_ROOM];
    WCHAR captionW[TEXT_ROOM];
    char text[TEXT_ROOM];
    WCHAR textW[TEXT_ROOM];
    int summary; /* text and textW end with the receive time still to come */
    const char *holdPath;
} g_expect;

static int g_boxes;
static HWND g_box;
static HHOOK g_hook;

static void AppendA(char *to, const char *text) { strncat(to, text, TEXT_ROOM - strlen(to) - 1); }

/* ASCII and the UTF-16 fixed parts only: no code page is involved. */
static void AppendW(WCHAR *to, const WCHAR *text) {
    size_t n = wcslen(to);
    while (*text && n + 1 < TEXT_ROOM) {
        to[n++] = *text++;
    }
    to[n] = 0;
}

static void AppendAsciiW(WCHAR *to, const char *text) {
    size_t n = wcslen(to);
    while (*text && n + 1 < TEXT_ROOM) {
        to[n++] = (unsigned char)*text++;
    }
    to[n] = 0;
}

/* "YYYY-MM-DD hh:mm:ss" */
static int IsStampText(const char *t) {
    static const char form[] = "dddd-dd-dd dd:dd:dd";
    int i;
    for (i = 0; form[i]; ++i) {
        if (form[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != form[i]) {
            return 0;
        }
    }
    return 1;
}

static void CheckBox(HWND box) {
    char caption[TEXT_ROOM], text[TEXT_ROOM], wantText[TEXT_ROOM];
    WCHAR captionW[TEXT_ROOM], textW[TEXT_ROOM], wantTextW[TEXT_ROOM];
    HWND label = GetDlgItem(box, 0xFFFF);

    caption[0] = text[0] = 0;
    captionW[0] = textW[0] = 0;
    GetWindowTextA(box, caption, TEXT_ROOM);
    GetWindowTextW(box, captionW, TEXT_ROOM);
    if (label) {
        GetWindowTextA(label, text, TEXT_ROOM);
        GetWindowTextW(label, textW, TEXT_ROOM);
    }
    CHECK(label != NULL, "%s: the box has its text control (id 0xFFFF)", g_expect.name);

    strcpy(wantText, g_expect.text);
    wcscpy(wantTextW, g_expect.textW);
    if (g_expect.summary) {
        /* The last line is the receive time, which the data centre set. */
        size_t fixed = strlen(wantText);
        const char *stamp = text + fixed;
        int formed = strncmp(text, wantText, fixed) == 0 && strlen(text) == fixed + 20 &&
                     IsStampText(stamp) && stamp[19] == '\n';
        CHECK(formed, "%s: the last line is the receive time YYYY-MM-DD hh:mm:ss", g_expect.name);
        if (formed) {
            char stampText[20];
            memcpy(stampText, stamp, 19);
            stampText[19] = 0;
            AppendA(wantText, stampText);
            AppendA(wantText, "\n");
            AppendAsciiW(wantTextW, stampText);
            AppendAsciiW(wantTextW, "\n");
        }
    }

    CHECK(strcmp(caption, g_expect.caption) == 0, "%s: caption bytes (GetWindowTextA)",
          g_expect.name);
    CHECK(wcscmp(captionW, g_expect.captionW) == 0, "%s: caption UTF-16 (GetWindowTextW)",
          g_expect.name);
    CHECK(strcmp(text, wantText) == 0, "%s: text bytes (GetWindowTextA)", g_expect.name);
    CHECK(wcscmp(textW, wantTextW) == 0, "%s: text UTF-16 (GetWindowTextW)", g_expect.name);
    PrintBytes("caption", caption);
    PrintUnits("caption", captionW);
    PrintBytes("text", text);
    PrintUnits("text", textW);
    if (strcmp(caption, g_expect.caption) != 0) {
        PrintBytes("wanted caption", g_expect.caption);
    }
    if (strcmp(text, wantText) != 0) {
        PrintBytes("wanted text", wantText);
    }
    if (wcscmp(textW, wantTextW) != 0) {
        PrintUnits("wanted text", wantTextW);
    }
    fflush(stdout);
}

static void PressOk(HWND box) {
    HWND ok = GetDlgItem(box, IDOK);
    CHECK(ok != NULL, "%s: the box has an OK button", g_expect.name);
    if (ok) {
        PostMessageA(ok, BM_CLICK, 0, 0);
    } else {
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
}

/* --hold: once the box is on the screen, say where, and wait for PATH. */
static void CALLBACK HoldTick(HWND unused, UINT message, UINT_PTR id, DWORD now) {
    static int told;
    RECT r;
    (void)unused, (void)message, (void)now;
    if (!told && GetWindowRect(g_box, &r)) {
        printf("shown %s %ld %ld %ld %ld\n", g_expect.name, r.left, r.top, r.right - r.left,
               r.bottom - r.top);
        fflush(stdout);
        told = 1;
    }
    if (GetFileAttributesA(g_expect.holdPath) != INVALID_FILE_ATTRIBUTES) {
        KillTimer(NULL, id);
        DeleteFileA(g_expect.holdPath);
        told = 0;
        PressOk(g_box);
    }
}

static LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND window = (HWND)wParam;
        char cls[64];
        GetClassNameA(window, cls, sizeof cls);
        if (strcmp(cls, "#32770") == 0 && window != g_box) {
            ++g_boxes;
            g_box = window;
            CheckBox(window);
            if (g_expect.holdPath) {
                SetTimer(NULL, 0, 100, HoldTick);
            } else {
                PressOk(window);
            }
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

static int Usage(void) {
    fprintf(stderr,
            "usage: boxes_host.exe [--hold PATH] connect|memory FILE SIZE COUNT\n"
            "       boxes_host.exe [--hold PATH] summary FILE SIZE COUNT UPLOADED RECORDS BYTES\n");
    return 2;
}

int main(int argc, char **argv) {
    HMODULE tarvex;
    PFN_kyUploadData upload;
    int32_t result, wanted;
    const struct FailureBox *failure = NULL;
    size_t i;
    int arg = 1;

    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 2 && strcmp(argv[1], "--hold") == 0) {
        g_expect.holdPath = argv[2];
        arg = 3;
    }
    if (argc - arg < 4) {
        return Usage();
    }
    g_expect.name = argv[arg];
    for (i = 0; i < sizeof kFailureBoxes / sizeof kFailureBoxes[0]; ++i) {
        if (strcmp(g_expect.name, kFailureBoxes[i].name) == 0) {
            failure = &kFailureBoxes[i];
        }
    }

    if (failure && argc - arg == 4) {
        strcpy(g_expect.caption, failure->caption);
        wcscpy(g_expect.captionW, failure->captionW);
        strcpy(g_expect.text, failure->text);
        wcscpy(g_expect.textW, failure->textW);
        wanted = failure->result;
    } else if (strcmp(g_expect.name, "summary") == 0 && argc - arg == 7) {
        const char *uploaded = argv[arg + 4], *records = argv[arg + 5], *bytes = argv[arg + 6];
        strcpy(g_expect.caption, kCaptionDone);
        wcscpy(g_expect.captionW, kCaptionDoneW);
        AppendA(g_expect.text, kUploadTime), AppendW(g_expect.textW, kUploadTimeW);
        AppendA(g_expect.text, uploaded), AppendAsciiW(g_expect.textW, uploaded);
        AppendA(g_expect.text, "\n"), AppendAsciiW(g_expect.textW, "\n");
        AppendA(g_expect.text, kRecordCount), AppendW(g_expect.textW, kRecordCountW);
        AppendA(g_expect.text, records), AppendAsciiW(g_expect.textW, records);
        AppendA(g_expect.text, kRecordWord), AppendW(g_expect.textW, kRecordWordW);
        AppendA(g_expect.text, "\n"), AppendAsciiW(g_expect.textW, "\n");
        AppendA(g_expect.text, kFileSize), AppendW(g_expect.textW, kFileSizeW);
        AppendA(g_expect.text, bytes), AppendAsciiW(g_expect.textW, bytes);
        AppendA(g_expect.text, " Bytes\n"), AppendAsciiW(g_expect.textW, " Bytes\n");
        AppendA(g_expect.text, kReceiveTime), AppendW(g_expect.textW, kReceiveTimeW);
        g_expect.summary = 1;
        wanted = UPLOAD_OK;
    } else {
        return Usage();
    }

    /* Without code page 950 the W texts cannot match; say so plainly. */
    CHECK(GetACP() == 950, "GetACP() is 950 (got %u; run Wine with LANG=zh_TW.UTF-8)", GetACP());
    if (GetACP() != 950) {
        return 1;
    }

    tarvex = CHECKED_LOAD("Tarvex.dll");
    if (!tarvex) {
        return 1;
    }
    upload = (PFN_kyUploadData)(void *)GetProcAddress(tarvex, "kyUploadData");
    CHECK(upload != NULL, "kyUploadData is exported");
    if (!upload) {
        return 1;
    }

    g_hook = SetWindowsHookExA(WH_CBT, CbtHook, NULL, GetCurrentThreadId());
    CHECK(g_hook != NULL, "WH_CBT hook installed (error %lu)", g_hook ? 0ul : GetLastError());
    if (!g_hook) {
        return 1;
    }

    result = upload(argv[arg + 1], argv[arg + 2], argv[arg + 3]);
    UnhookWindowsHookEx(g_hook);

    CHECK(result == wanted, "%s: kyUploadData returned %ld (want %ld)", g_expect.name, (long)result,
          (long)wanted);
    CHECK(g_boxes == 1, "%s: exactly one box was shown (got %d)", g_expect.name, g_boxes);
    FreeLibrary(tarvex);
    return HostExitCode();
}
