// Lowers the process's file size limit for one scope and restores it (also
// when the test fails): a write beyond the limit stops part way with EFBIG,
// as on a disk that fills up mid-line. SIGXFSZ is ignored meanwhile.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes) {
        m_previous = std::signal(SIGXFSZ, SIG_IGN);
        m_set = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit low = m_old;
        low.rlim_cur = static_cast<rlim_t>(bytes);
        m_set = m_set && setrlimit(RLIMIT_FSIZE, &low) == 0;
    }
    ~FileSizeLimit() {
        if (m_set) setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be lowered.
    bool IsSet() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
    void (*m_previous)(int) = SIG_DFL;
};
