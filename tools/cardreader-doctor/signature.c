/*
 * signature.c - whether the file carries an Authenticode signature is read
 * from its certificate table; what Windows makes of it is asked of
 * WinVerifyTrust, in a child (child.c), with no user interface and no
 * revocation check (a clinic's PC is often offline). wintrust.dll and
 * crypt32.dll are loaded there, not imported, so the doctor still starts
 * where either is broken.
 */
#include "tools/cardreader-doctor/doctor.h"

#include <softpub.h>
#include <wintrust.h>

#include <stdio.h>
#include <string.h>

typedef LONG(WINAPI *PFN_WinVerifyTrust)(HWND, GUID *, LPVOID);
typedef CRYPT_PROVIDER_DATA *(WINAPI *PFN_ProvData)(HANDLE);
typedef CRYPT_PROVIDER_SGNR *(WINAPI *PFN_ProvSigner)(CRYPT_PROVIDER_DATA *, DWORD, BOOL, DWORD);
typedef CRYPT_PROVIDER_CERT *(WINAPI *PFN_ProvCert)(CRYPT_PROVIDER_SGNR *, DWORD);
typedef DWORD(WINAPI *PFN_CertGetNameStringW)(PCCERT_CONTEXT, DWORD, DWORD, void *, LPWSTR, DWORD);

/* The subject of the signer's certificate, as WinVerifyTrust found it. */
static void SignerName(HMODULE wintrust, HANDLE state, char *name, size_t size) {
    PFN_ProvData provData = KY_PROC(PFN_ProvData, wintrust, "WTHelperProvDataFromStateData");
    PFN_ProvSigner provSigner = KY_PROC(PFN_ProvSigner, wintrust, "WTHelperGetProvSignerFromChain");
    PFN_ProvCert provCert = KY_PROC(PFN_ProvCert, wintrust, "WTHelperGetProvCertFromChain");
    HMODULE crypt32 = LoadLibraryW(L"crypt32.dll");
    PFN_CertGetNameStringW certName =
        crypt32 ? KY_PROC(PFN_CertGetNameStringW, crypt32, "CertGetNameStringW") : NULL;
    CRYPT_PROVIDER_DATA *data;
    CRYPT_PROVIDER_SGNR *signer;
    CRYPT_PROVIDER_CERT *cert;
    WCHAR wide[256];

    name[0] = 0;
    if (provData && provSigner && provCert && certName && (data = provData(state)) != NULL &&
        (signer = provSigner(data, 0, FALSE, 0)) != NULL && (cert = provCert(signer, 0)) != NULL &&
        cert->pCert != NULL &&
        certName(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, wide, 256) > 1) {
        ToUtf8(wide, name, (int)size);
    }
    if (crypt32 != NULL) {
        FreeLibrary(crypt32);
    }
}

/* The child's side: WinVerifyTrust's answer and the signer it found. */
void TrustInChild(const char *path, ChildAnswer *answer) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WCHAR widePath[WIDE_PATH];
    WINTRUST_FILE_INFO file;
    WINTRUST_DATA trust;
    HMODULE wintrust = LoadLibraryW(L"wintrust.dll");
    PFN_WinVerifyTrust verify =
        wintrust ? KY_PROC(PFN_WinVerifyTrust, wintrust, "WinVerifyTrust") : NULL;

    memset(answer, 0, sizeof *answer);
    if (verify == NULL || !WidePath(path, widePath, WIDE_PATH)) {
        answer->kind = CHILD_FAILED;
        answer->error = verify == NULL ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_NAME;
        if (wintrust != NULL) {
            FreeLibrary(wintrust);
        }
        return;
    }
    memset(&file, 0, sizeof file);
    file.cbStruct = sizeof file;
    file.pcwszFilePath = widePath;
    memset(&trust, 0, sizeof trust);
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
    answer->result = (uint32_t)verify((HWND)INVALID_HANDLE_VALUE, &action, &trust);
    SignerName(wintrust, trust.hWVTStateData, answer->text, sizeof answer->text);
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    verify((HWND)INVALID_HANDLE_VALUE, &action, &trust);
    FreeLibrary(wintrust);
    answer->kind = CHILD_TRUSTED;
}

/* The signature of one of our two libraries: read from its certificate
 * table here, judged by WinVerifyTrust in a child, since the file is yet
 * to be found right as a whole. */
void CheckSignature(const char *name, const char *path, int signature) {
    ChildRequest request;
    ChildOutcome outcome;
    char by[CHILD_TEXT_BYTES + 32], code[16], what[192];

    if (signature == PE_UNSIGNED) {
        REPORT_SAY0(&g_report, MSG_UNSIGNED, name);
        return;
    }
    if (signature == PE_SIGNED_OTHER) {
        REPORT_SAY(&g_report, MSG_SIGNATURE_BLOCK, name, name);
        return;
    }
    memset(&request, 0, sizeof request);
    request.kind = CHILD_TRUST;
    snprintf(request.path, sizeof request.path, "%s", path);
    ChildRun(&request, &outcome);
    if (outcome.how != CHILD_ANSWERED || outcome.answer.kind != CHILD_TRUSTED) {
        char detail[96];
        const char *arg = detail;
        if (outcome.how == CHILD_ANSWERED) {
            snprintf(detail, sizeof detail, "%lu", (unsigned long)outcome.answer.error);
            ReasonText(what, sizeof what, WHY_TRUST_UNUSABLE, &arg, 1);
        } else {
            ChildWhat(&outcome, detail, sizeof detail);
            ReasonText(what, sizeof what, WHY_TRUST_CHILD, &arg, 1);
        }
        REPORT_SAY(&g_report, MSG_SIGNATURE_UNCHECKED, name, what);
        return;
    }
    if (outcome.answer.text[0]) {
        snprintf(by, sizeof by, "signed by \"%.250s\"", outcome.answer.text);
    } else {
        snprintf(by, sizeof by, "signed");
    }
    snprintf(code, sizeof code, "0x%08lX", (unsigned long)outcome.answer.result);
    switch ((unsigned long)outcome.answer.result) {
    case ERROR_SUCCESS:
        ReportOk(&g_report, name,
                 "%s; WinVerifyTrust accepts it: the file matches its signature and this PC "
                 "trusts the signer",
                 by);
        break;
    case (unsigned long)TRUST_E_BAD_DIGEST:
        REPORT_SAY(&g_report, MSG_SIGNATURE_BAD_DIGEST, name, by, code, name);
        break;
    case (unsigned long)CERT_E_UNTRUSTEDROOT:
    case (unsigned long)CERT_E_CHAINING:
    case (unsigned long)TRUST_E_SUBJECT_NOT_TRUSTED:
    case (unsigned long)CERT_E_UNTRUSTEDTESTROOT:
        REPORT_SAY(&g_report, MSG_SIGNER_UNTRUSTED, name, by, code);
        break;
    case (unsigned long)CERT_E_EXPIRED:
        REPORT_SAY(&g_report, MSG_SIGNER_EXPIRED, name, by, code);
        break;
    default:
        REPORT_SAY(&g_report, MSG_SIGNATURE_OTHER, name, by, code);
        break;
    }
}
