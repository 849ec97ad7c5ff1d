#include "Service/transport/CTlsConnectionHolder.h"

#include <openssl/err.h>

void CTlsConnectionHolder::Free() {
    if (!m_pConnection) return;
    // One close notification. Waiting for the server's answer could hang on
    // a silent server, and a session that ends here needs nothing from it.
    if (SSL_is_init_finished(m_pConnection)) SSL_shutdown(m_pConnection);
    ERR_clear_error();
    SSL_free(m_pConnection);
    m_pConnection = nullptr;
}
