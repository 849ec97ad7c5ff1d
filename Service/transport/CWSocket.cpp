#include "Service/transport/CWSocket.h"

CWSocket::~CWSocket() { Close(); }

void CWSocket::Connect(LPCTSTR host, UINT port, int socketType) {
    CString service;
    service.Format(u"%d", static_cast<int>(port));
    Connect(host, service, socketType);
}

void CWSocket::Connect(LPCTSTR host, LPCTSTR service, int socketType) {
    // Names go to the resolver as 8-bit text in the ANSI code page.
    const CStringA hostA(host);
    const CStringA serviceA(service);
    CSocketAddr addresses;
    // Asking for the socket type lists each address once (not once per
    // socket type), so an unreachable address is tried once.
    if (addresses.FindAddr(hostA, serviceA, 0, AF_UNSPEC, socketType, 0) != 0) ThrowWSocketException(0);

    int lastError = 0;
    for (addrinfo* ai = addresses.GetAddrInfoList(); ai; ai = ai->ai_next) {
        try {
            Close();
            m_hSocket = winsock::socket(ai->ai_family, socketType, 0);
            if (m_hSocket == INVALID_SOCKET) ThrowWSocketException(0);
            if (!m_sBindAddress.IsEmpty()) {
                const CStringA bindA(m_sBindAddress);
                CSocketAddr local;
                if (local.FindAddr(bindA, serviceA, AI_PASSIVE, ai->ai_family, socketType, 0) != 0 ||
                    !local.GetAddrInfoList())
                    ThrowWSocketException(0);
                if (winsock::bind(m_hSocket, local.GetAddrInfoList()->ai_addr,
                                  static_cast<int>(local.GetAddrInfoList()->ai_addrlen)) == SOCKET_ERROR)
                    ThrowWSocketException(0);
            }
            if (winsock::connect(m_hSocket, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == SOCKET_ERROR)
                ThrowWSocketException(0);
            return;
        } catch (CWSocketException* e) {
            lastError = e->m_nError;
            e->Delete();
            // A cancelled thread tries no further address.
            if (lastError == WSAEINTR) break;
        }
    }
    ThrowWSocketException(lastError);
}

int CWSocket::Send(const void* bytes, int count, int flags) {
    const int n = winsock::send(m_hSocket, static_cast<const char*>(bytes), count, flags);
    if (n == SOCKET_ERROR) ThrowWSocketException(0);
    return n;
}

int CWSocket::Receive(void* buffer, int size, int flags) {
    const int n = winsock::recv(m_hSocket, static_cast<char*>(buffer), size, flags);
    if (n == SOCKET_ERROR) ThrowWSocketException(0);
    return n;
}

bool CWSocket::IsReadable(DWORD timeoutMs) {
    const int rc = winsock::WaitForSocket(m_hSocket, false, timeoutMs);
    if (rc == SOCKET_ERROR) ThrowWSocketException(0);
    return rc > 0;
}

bool CWSocket::IsWritable(DWORD timeoutMs) {
    const int rc = winsock::WaitForSocket(m_hSocket, true, timeoutMs);
    if (rc == SOCKET_ERROR) ThrowWSocketException(0);
    return rc > 0;
}

void CWSocket::Close() {
    if (m_hSocket != INVALID_SOCKET) {
        closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
    }
}

void CWSocket::Create(BOOL datagram, BOOL ipv6) {
    Close();
    m_hSocket = winsock::socket(ipv6 ? AF_INET6 : AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (m_hSocket == INVALID_SOCKET) ThrowWSocketException(0);
}

void CWSocket::Attach(SOCKET socket) {
    Close();
    m_hSocket = socket;
}

SOCKET CWSocket::Detach() {
    const SOCKET s = m_hSocket;
    m_hSocket = INVALID_SOCKET;
    return s;
}

void CWSocket::ShutDown(int how) {
    if (winsock::shutdown(m_hSocket, how) == SOCKET_ERROR) ThrowWSocketException(0);
}

void CWSocket::SetSockOpt(int option, const void* value, int length, int level) {
    if (winsock::setsockopt(m_hSocket, level, option, static_cast<const char*>(value), length) == SOCKET_ERROR)
        ThrowWSocketException(0);
}

void CWSocket::GetSockOpt(int option, void* value, int* length, int level) {
    if (winsock::getsockopt(m_hSocket, level, option, static_cast<char*>(value), length) == SOCKET_ERROR)
        ThrowWSocketException(0);
}
