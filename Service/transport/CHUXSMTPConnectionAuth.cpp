// The SMTP client's extended hello and its logins: CRAM-MD5, LOGIN, PLAIN.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Service/transport/Base64Text.h"
#include "Service/transport/CHUXMD5.h"
#include "Service/transport/CHUXSMTPConnection.h"
#include "Service/transport/CSecureStringA.h"
#include "Service/transport/SmtpStrings.h"
#include "platform/strings/WipeString.h"

using namespace kbo::transport;

namespace {

// Null names and passwords become empty text, so each login below sends an empty credential rather
// than reading through a null pointer.
LPCWSTR OrEmpty(LPCWSTR text) { return text ? text : u""; }

// A decoded prompt equals the expected text, ignoring letter case.
bool IsPrompt(const std::string& challenge, const char* expected) {
    // Only ASCII capitals are folded to lower case and other bytes must match exactly; the
    // four-iterator std::equal also returns false when the lengths differ, so "Username:" matches
    // "username:" but "Username: " does not.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return std::equal(challenge.begin(), challenge.end(), expected, expected + std::strlen(expected),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

// Bytes that held credentials, wiped when they go.
struct WipedBytes {
    std::vector<char> bytes;
    // Cleansing in the destructor also covers the exception path: a failed send unwinds through
    // here and still wipes the buffer. An empty vector has no storage to wipe.
    ~WipedBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

}  // namespace

// Sends EHLO, requires a 250, then runs one login exchange; the automatic choice reads the EHLO
// reply still held in m_sLastResponse, so no other reply may be read between the two.
void CHUXSMTPConnection::GreetExtended(const CString& heloName, LPCWSTR userName, LPCWSTR password, int method) {
    CheckCommandArgument(heloName);
    CStringA command;
    command.Format("EHLO %s\r\n", CStringA(heloName).GetString());
    SendCommand(command);
    if (!ReadStatusReply(250)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_EHLO, FACILITY_ITF, m_sLastResponse);

    if (method == kSmtpAuthAutomatic) {
        CString capabilities;
        method = FindAuthCapability(capabilities) ? PickLoginMethod(capabilities) : kSmtpAuthNone;
        // Authentication was asked for: a server that offers nothing usable
        // fails the session rather than letting it go on unauthenticated.
        if (method == kSmtpAuthNone) ThrowSmtpException(IDS_SMTP_UNEXPECTED_EHLO, FACILITY_ITF, m_sLastResponse);
    }
    switch (method) {
        case kSmtpAuthCramMd5: LoginWithCramMd5(userName, password); break;
        case kSmtpAuthLogin: LoginWithLogin(userName, password); break;
        case kSmtpAuthPlain: LoginWithPlain(userName, password); break;
        // NTLM has no SMTP exchange here: asked for, it fails rather than
        // letting the session go on unauthenticated.
        case kSmtpAuthNtlm: ThrowSmtpException(IDS_SMTP_NTLM_FAILED, FACILITY_ITF, m_sLastResponse);
        // Any value not named in the cases lands here and is rejected as an invalid parameter
        // before any AUTH command goes out.
        default: ThrowSmtpException(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString());
    }
}

// Works on an upper-cased copy, so "250-auth login" matches too and the returned names are upper
// case, which PickLoginMethod's comparisons need. Lines are split at CRLF and the first shaped
// "250-AUTH " or "250 AUTH " wins: "250-AUTH LOGIN PLAIN" gives "LOGIN PLAIN". A form with "="
// after AUTH has no space there and is not matched.
bool CHUXSMTPConnection::FindAuthCapability(CString& capabilities) const {
    CString reply = m_sLastResponse;
    reply.MakeUpper();
    for (int start = 0; start < reply.GetLength();) {
        int end = reply.Find(u"\r\n", start);
        if (end < 0) end = reply.GetLength();
        const CString line = reply.Mid(start, end - start);
        if (line.GetLength() >= 9 && line.Left(3) == u"250" && (line[3] == u'-' || line[3] == u' ') &&
            line.Mid(4, 5) == u"AUTH ") {
            capabilities = line.Mid(9);
            return true;
        }
        // Steps over the CRLF; after the last line end equals the length, so start passes it and
        // the loop stops.
        start = end + 2;
    }
    return false;
}

int CHUXSMTPConnection::PickLoginMethod(const CString& capabilities) {
    // Indexed by the method constants, which must therefore all be below kSmtpAuthAutomatic. Names
    // are split at single spaces, so a double space yields an empty name that matches nothing.
    bool offered[kSmtpAuthAutomatic] = {};
    for (int start = 0; start < capabilities.GetLength();) {
        int end = capabilities.Find(u' ', start);
        if (end < 0) end = capabilities.GetLength();
        const CString name = capabilities.Mid(start, end - start);
        if (name == u"CRAM-MD5")
            offered[kSmtpAuthCramMd5] = true;
        else if (name == u"LOGIN")
            offered[kSmtpAuthLogin] = true;
        else if (name == u"PLAIN")
            offered[kSmtpAuthPlain] = true;
        else if (name == u"NTLM")
            offered[kSmtpAuthNtlm] = true;
        start = end + 1;
    }
    // The first offered method in this fixed order wins, whatever order the server listed them in:
    // "PLAIN LOGIN" gives kSmtpAuthLogin.
    for (int method : {kSmtpAuthCramMd5, kSmtpAuthLogin, kSmtpAuthPlain, kSmtpAuthNtlm})
        if (offered[method]) return method;
    return kSmtpAuthNone;
}

// Skips the four-character status prefix such as "334 " and Base64-decodes the rest; a reply of
// four characters or fewer gives an empty challenge without decoding, while undecodable text
// throws.
std::string CHUXSMTPConnection::DecodedChallenge() const {
    const CStringA reply(m_sLastResponse);
    std::string challenge;
    if (reply.GetLength() > 4 &&
        !DecodeBase64(reply.GetString() + 4, static_cast<size_t>(reply.GetLength() - 4), challenge))
        ThrowSmtpException(IDS_SMTP_BASE64_DECODE, FACILITY_ITF, CString());
    return challenge;
}

// Each client turn of the AUTH exchanges goes through here as one Base64 line ended by CRLF.
void CHUXSMTPConnection::SendEncodedCredential(const void* bytes, size_t count) {
    CSecureStringA encoded;
    EncodeBase64(bytes, count, encoded);
    CSecureStringA line;
    // Room for the whole line first: a growing string would leave copies
    // of the credential behind.
    line.Preallocate(encoded.GetLength() + 3);
    line += encoded;
    line += "\r\n";
    SendCommand(line);
}

void CHUXSMTPConnection::LoginWithLogin(LPCWSTR userName, LPCWSTR password) {
    SendCommand("AUTH LOGIN\r\n");
    if (!ReadStatusReply(334)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_AUTH_LOGIN, FACILITY_ITF, m_sLastResponse);
    // The prompt text is checked as well as the 334, so a server asking for something other than
    // the user name is refused before any credential is sent.
    if (!IsPrompt(DecodedChallenge(), "username:"))
        ThrowSmtpException(IDS_SMTP_AUTH_LOGIN_USER_REQUEST, FACILITY_ITF, m_sLastResponse);
    {
        // Each credential lives in its own block, so its converted copy is gone before the next
        // server reply is awaited.
        const CSecureStringA user(OrEmpty(userName));
        SendEncodedCredential(user.GetString(), static_cast<size_t>(user.GetLength()));
    }
    if (!ReadStatusReply(334)) ThrowSmtpException(IDS_SMTP_AUTH_LOGIN_USER_RESPONSE, FACILITY_ITF, m_sLastResponse);
    if (!IsPrompt(DecodedChallenge(), "password:"))
        ThrowSmtpException(IDS_SMTP_AUTH_LOGIN_PASSWORD_REQUEST, FACILITY_ITF, m_sLastResponse);
    {
        const CSecureStringA secret(OrEmpty(password));
        SendEncodedCredential(secret.GetString(), static_cast<size_t>(secret.GetLength()));
    }
    // Only 235 counts as success; any other reply to the password fails the login.
    if (!ReadStatusReply(235)) ThrowSmtpException(IDS_SMTP_AUTH_LOGIN_PASSWORD_RESPONSE, FACILITY_ITF, m_sLastResponse);
}

void CHUXSMTPConnection::LoginWithPlain(LPCWSTR userName, LPCWSTR password) {
    SendCommand("AUTH PLAIN\r\n");
    if (!ReadStatusReply(334)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_AUTH_PLAIN, FACILITY_ITF, m_sLastResponse);
    {
        // RFC 4616 with an empty authorisation identity: NUL user NUL password.
        const CSecureStringA user(OrEmpty(userName));
        const CSecureStringA secret(OrEmpty(password));
        WipedBytes credentials;
        // Reserving the exact final size (user, password and two NUL separators) means the pushes
        // and inserts below never reallocate and leave no unwiped old buffer behind. For user
        // "bob" and a six-character password that is 11 bytes: NUL, b, o, b, NUL, then the
        // password.
        credentials.bytes.reserve(static_cast<size_t>(user.GetLength() + secret.GetLength() + 2));
        credentials.bytes.push_back('\0');
        credentials.bytes.insert(credentials.bytes.end(), user.GetString(), user.GetString() + user.GetLength());
        credentials.bytes.push_back('\0');
        credentials.bytes.insert(credentials.bytes.end(), secret.GetString(), secret.GetString() + secret.GetLength());
        SendEncodedCredential(credentials.bytes.data(), credentials.bytes.size());
    }
    // PLAIN has a single round: the reply to the one credential line decides it, reported with the
    // same id as a refused AUTH PLAIN.
    if (!ReadStatusReply(235)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_AUTH_PLAIN, FACILITY_ITF, m_sLastResponse);
}

void CHUXSMTPConnection::LoginWithCramMd5(LPCWSTR userName, LPCWSTR password) {
    SendCommand("AUTH CRAM-MD5\r\n");
    if (!ReadStatusReply(334)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_CRAM_MD5, FACILITY_ITF, m_sLastResponse);
    std::string challenge = DecodedChallenge();
    challenge.resize(std::strlen(challenge.c_str()));  // text up to its first zero byte
    {
        const CSecureStringA user(OrEmpty(userName));
        const CSecureStringA secret(OrEmpty(password));
        CHUXMD5 md5;
        CHUXMD5Hash digest;
        // HMAC-MD5 with the password as key over the challenge text; on failure the Win32 last
        // error becomes the exception code.
        if (!md5.HMAC(reinterpret_cast<const BYTE*>(challenge.data()), static_cast<DWORD>(challenge.size()),
                      reinterpret_cast<const BYTE*>(secret.GetString()), static_cast<DWORD>(secret.GetLength()),
                      digest))
            ThrowSmtpException(GetLastError(), FACILITY_WIN32, CString());
        // The digest is the answer: its texts are wiped like the rest of it.
        CString wideHex = digest.Format(false);
        // The wide hex text is narrowed into a secure string and the wide copy wiped at once, so
        // afterwards only secure strings hold the digest text.
        const CSecureStringA hex(wideHex.GetString());
        WipeStringW(wideHex);
        CSecureStringA answer;
        // Room for the user, one space and the hex digits with one to spare, so appending never
        // grows the buffer; the answer reads "user hexdigits".
        answer.Preallocate(user.GetLength() + hex.GetLength() + 2);
        answer += user;
        answer += ' ';
        answer += hex;
        // The raw digest is not needed once its hex text exists, so it is wiped before the send,
        // which may throw.
        OPENSSL_cleanse(digest.m_bytes, sizeof digest.m_bytes);
        SendEncodedCredential(answer.GetString(), static_cast<size_t>(answer.GetLength()));
    }
    if (!ReadStatusReply(235)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_CRAM_MD5_DIGEST, FACILITY_ITF, m_sLastResponse);
}
