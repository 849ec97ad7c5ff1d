// The SMTP client's NTLM login: the tokens of the security interface go as
// Base64 lines of an AUTH NTLM exchange (negotiate after the server's first
// 334, authenticate after the 334 that carries the challenge, then 235).
#include "Service/transport/CHUXSMTPConnection.h"
#include "Service/transport/CNTLMClientAuth.h"
#include "Service/transport/SmtpStrings.h"

using namespace kbo::transport;

void CHUXSMTPConnection::LoginWithNtlm(LPCWSTR userName, LPCWSTR password) {
    // The carrier throws what the session's own commands throw: a socket
    // failure, or id 538 for a reply out of turn.
    class Carrier : public CNTLMClientAuth {
    public:
        explicit Carrier(CHUXSMTPConnection& smtp) : m_smtp(smtp) {}
        // AUTH NTLM was accepted: the server waits for the client's lines.
        bool m_bInExchange = false;

    protected:
        SECURITY_STATUS SendInitialToken(const BYTE* bytes, DWORD count) override {
            m_smtp.SendCommand("AUTH NTLM\r\n");
            ExpectChallenge();
            m_bInExchange = true;
            m_smtp.SendEncodedCredential(bytes, count);
            return SEC_E_OK;
        }
        SECURITY_STATUS ReceiveChallenge(BYTE* buffer, DWORD size, DWORD& count) override {
            ExpectChallenge();
            const std::string challenge = m_smtp.DecodedChallenge();
            if (challenge.empty() || challenge.size() > size) return SEC_E_INVALID_TOKEN;
            std::copy(challenge.begin(), challenge.end(), buffer);
            count = static_cast<DWORD>(challenge.size());
            return SEC_E_OK;
        }
        SECURITY_STATUS SendResponseToken(const BYTE* bytes, DWORD count) override {
            m_smtp.SendEncodedCredential(bytes, count);
            return SEC_E_OK;
        }

    private:
        void ExpectChallenge() {
            if (!m_smtp.ReadStatusReply(334))
                ThrowSmtpException(IDS_SMTP_UNEXPECTED_AUTH_NTLM, FACILITY_ITF, m_smtp.m_sLastResponse);
        }
        CHUXSMTPConnection& m_smtp;
    };

    Carrier carrier(*this);
    if (carrier.Authenticate(userName, password) < 0) {
        const CString response = m_sLastResponse;
        // A server left in the middle of the exchange is told it is over
        // ("*", RFC 4954), so the session stays in step for QUIT.
        if (carrier.m_bInExchange) {
            SendCommand("*\r\n");
            ReadStatusReply(501);
        }
        ThrowSmtpException(IDS_SMTP_NTLM_FAILED, FACILITY_ITF, response);
    }
    if (!ReadStatusReply(235)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_AUTH_NTLM, FACILITY_ITF, m_sLastResponse);
}
