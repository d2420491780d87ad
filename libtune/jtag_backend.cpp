// JTAG remote register back-end: every SMN access becomes a text command to a
// JTAG probe server on TCP port 5555, which answers like a console (command echo,
// NUL, reply text, prompt "> "). A detached reader thread collects the replies and
// posts a semaphore for each complete one; the main thread sends one command at a
// time and waits for its reply.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log.h"
#include "smn_backend.h"

namespace {

constexpr const char* JTAG_SERVICE = "5555";
constexpr const char* JTAG_DEFAULT_ADDRESS = "127.0.0.1";
constexpr size_t JTAG_BUF_SIZE = 256;
// A reply usually arrives in one piece: take whatever is there in one receive.
constexpr size_t JTAG_RECV_CHUNK = JTAG_BUF_SIZE;
constexpr size_t JTAG_READ_RESULT_LEN = 10;  // "0x" and eight digits
constexpr uint32_t DEVICE_ID_REG = 0x10140000;

// What the reply parser extracts depends on the command that was sent.
enum jtag_cmd_kind {
    JTAG_CMD_NEGOTIATE = 0,
    JTAG_CMD_SETUP_SOURCE = 3,
    JTAG_CMD_SETUP_DIE = 4,
    JTAG_CMD_SETUP_PIPELINE = 5,
    JTAG_CMD_SETUP_SMN = 6,
    JTAG_CMD_EXIT = 7,
    JTAG_CMD_READ = 17,
    JTAG_CMD_WRITE = 18,
};

struct jtag_setup_cmd {
    jtag_cmd_kind kind;
    const char* text;
};

// Prepares the probe after the option negotiation, in this order.
constexpr jtag_setup_cmd jtag_setup_cmds[] = {
    {JTAG_CMD_SETUP_SOURCE, "source ./jtag_up.tcl\n"},
    {JTAG_CMD_SETUP_DIE, "select_die0\n"},
    {JTAG_CMD_SETUP_PIPELINE, "disable_pipeline\n"},
    {JTAG_CMD_SETUP_SMN, "enable_smn\n"},
};

// Telnet "don't suppress go-ahead": keeps the server in line mode.
constexpr unsigned char jtag_negotiation[] = {0xFF, 0xFE, 0x03};

// One connection. Heap-allocated and owned by the main thread; the reader thread
// only touches it until it posts reader_done, so teardown waits for that.
struct jtag_link {
    int sock = -1;
    sem_t reply_sem;    // posted once per complete reply and once at end of stream
    sem_t reader_done;  // posted when the reader thread has let go of the link

    // Reader-thread side: the reply being received.
    char rx[JTAG_BUF_SIZE];
    size_t rx_pos = 0;     // write position, restarts after each complete reply
    size_t rx_count = 0;   // bytes since the last reply, including those cut off
    char rx_tail[2] = {};  // the last two bytes received

    // Handed over under mu: complete replies not yet taken, and end of stream.
    std::mutex mu;
    char reply[JTAG_BUF_SIZE];
    size_t reply_len = 0;
    int replies_ready = 0;
    bool closed = false;

    // Main-thread side.
    char cmd_buf[JTAG_BUF_SIZE];
    jtag_cmd_kind last_kind = JTAG_CMD_NEGOTIATE;
};

jtag_link* jtag = nullptr;

void* jtag_reader(void* arg)
{
    jtag_link* l = static_cast<jtag_link*>(arg);
    for (;;) {
        char chunk[JTAG_RECV_CHUNK];
        const ssize_t n = recv(l->sock, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream, and any other receive error, ends the connection: the
        // waiting side must learn of it rather than wait for a reply forever.
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            // Keep what fits; a longer reply is cut but its prompt still counts.
            if (l->rx_pos < JTAG_BUF_SIZE - 1)
                l->rx[l->rx_pos++] = chunk[i];
            l->rx_tail[0] = l->rx_tail[1];
            l->rx_tail[1] = chunk[i];
            ++l->rx_count;
        }
        if (l->rx_count >= 3 && l->rx_tail[0] == '>' && l->rx_tail[1] == ' ') {
            {
                std::lock_guard<std::mutex> g(l->mu);
                std::memcpy(l->reply, l->rx, l->rx_pos);
                l->reply[l->rx_pos] = '\0';
                l->reply_len = l->rx_pos;
                ++l->replies_ready;
            }
            l->rx_pos = 0;
            l->rx_count = 0;
            sem_post(&l->reply_sem);
        }
    }
    {
        std::lock_guard<std::mutex> g(l->mu);
        l->closed = true;
    }
    sem_post(&l->reply_sem);
    sem_post(&l->reader_done);
    return nullptr;
}

// Sends a whole command. A failure ends the process: register reads cannot
// report it to their callers.
void jtagSendCmd(const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = send(jtag->sock, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            LOG_ERROR("Jtag Send Command Failed: %s\n", strerror(n < 0 ? errno : EPIPE));
            std::fflush(stdout);
            std::exit(1);
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

// Waits for the reply to the last command and leaves its useful part in the
// command buffer. False when the server closed the connection instead.
bool jtagWaitReply()
{
    jtag_link* l = jtag;
    while (sem_wait(&l->reply_sem) != 0) {
        if (errno != EINTR)
            return true;  // command buffer unchanged
    }
    char reply[JTAG_BUF_SIZE];
    size_t len;
    {
        std::lock_guard<std::mutex> g(l->mu);
        if (l->replies_ready == 0) {
            sem_post(&l->reply_sem);  // the end stays visible to any later wait
            LOG_ERROR("Jtag server closed the connection while a reply was awaited\n");
            return false;
        }
        --l->replies_ready;
        len = l->reply_len;
        std::memcpy(reply, l->reply, len + 1);
    }
    // The server echoes the command line and ends the echo with a NUL; the reply
    // proper follows. Without a NUL there is no reply text.
    const char* nul = static_cast<const char*>(std::memchr(reply, '\0', len));
    const char* text = nul ? nul + 1 : reply + len;

    switch (l->last_kind) {
    case JTAG_CMD_READ:
        std::snprintf(l->cmd_buf, sizeof l->cmd_buf, "%.*s", int(JTAG_READ_RESULT_LEN), text);
        break;
    case JTAG_CMD_WRITE:
        std::snprintf(l->cmd_buf, sizeof l->cmd_buf, "%s", text);
        break;
    default:
        // Console output up to the prompt.
        std::snprintf(l->cmd_buf, sizeof l->cmd_buf, "%.*s", int(std::strcspn(text, ">")), text);
        break;
    }
    return true;
}

// One command and its reply. A connection lost meanwhile ends the process, as a
// failed send does.
void jtag_command(jtag_cmd_kind kind, const char* text)
{
    jtag->last_kind = kind;
    jtagSendCmd(text, std::strlen(text));
    if (!jtagWaitReply()) {
        std::fflush(stdout);
        std::exit(1);
    }
}

uint32_t jtag_read_word(uint32_t word_addr)
{
    char cmd[JTAG_BUF_SIZE];
    std::snprintf(cmd, sizeof cmd, "read_smn 0x%08x\n", word_addr);
    jtag_command(JTAG_CMD_READ, cmd);
    return static_cast<uint32_t>(std::strtoul(jtag->cmd_buf, nullptr, 16));
}

void jtag_write_word(uint32_t word_addr, uint32_t value)
{
    char cmd[JTAG_BUF_SIZE];
    std::snprintf(cmd, sizeof cmd, "write_smn 0x%08x 0x%08x\n", word_addr, value);
    jtag_command(JTAG_CMD_WRITE, cmd);
}

uint32_t lane_mask(int width)
{
    return width >= 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1u;
}

bool width_ok(const char* func, int width)
{
    if (width == 1 || width == 2 || width == 4)
        return true;
    LOG_ERROR_AS(func, "Jtag access width %d not supported\n", width);
    return false;
}

bool connected(const char* func)
{
    if (jtag)
        return true;
    LOG_ERROR_AS(func, "Jtag server not connected\n");
    return false;
}

void jtag_link_free(jtag_link* l)
{
    sem_destroy(&l->reply_sem);
    sem_destroy(&l->reader_done);
    delete l;
}

// Waits for one reply during set-up; false (after an error line) when the
// connection ended.
bool jtag_setup_step(jtag_cmd_kind kind, const void* data, size_t len)
{
    jtag->last_kind = kind;
    if (data)
        jtagSendCmd(data, len);
    return jtagWaitReply();
}

int jtagSrvConnect(const char* address)
{
    if (!address || !*address)
        address = JTAG_DEFAULT_ADDRESS;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int gai = getaddrinfo(address, JTAG_SERVICE, &hints, &res);
    if (gai != 0) {
        LOG_ERROR("getaddrinfo() failed for %s: %s\n", address, gai_strerror(gai));
        return -1;
    }

    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        LOG_ERROR("socket() failed: %s\n", strerror(errno));
        freeaddrinfo(res);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        LOG_ERROR("bind() failed: %s\n", strerror(errno));
        close(sock);
        freeaddrinfo(res);
        return -1;
    }
    if (connect(sock, res->ai_addr, res->ai_addrlen) != 0) {
        LOG_ERROR("connect() failed: %s\n", strerror(errno));
        close(sock);
        freeaddrinfo(res);
        return -1;
    }
    freeaddrinfo(res);
    // Every command is one small request awaiting its reply: never hold it back.
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    jtag_link* l = new jtag_link;
    l->sock = sock;
    sem_init(&l->reply_sem, 0, 0);
    sem_init(&l->reader_done, 0, 0);
    pthread_t tid;
    int rc = pthread_create(&tid, nullptr, jtag_reader, l);
    if (rc != 0) {
        LOG_ERROR("pthread_create failed: %s\n", strerror(rc));
        close(sock);
        jtag_link_free(l);
        return -1;
    }
    rc = pthread_detach(tid);
    if (rc != 0) {
        LOG_ERROR("pthread_detach failed: %s\n", strerror(rc));
        shutdown(sock, SHUT_RDWR);
        sem_wait(&l->reader_done);
        close(sock);
        jtag_link_free(l);
        return -1;
    }
    jtag = l;

    // Greeting, option negotiation, then the probe set-up.
    bool ok = jtag_setup_step(JTAG_CMD_NEGOTIATE, nullptr, 0) &&
              jtag_setup_step(JTAG_CMD_NEGOTIATE, jtag_negotiation, sizeof jtag_negotiation);
    for (const jtag_setup_cmd& c : jtag_setup_cmds) {
        if (!ok)
            break;
        ok = jtag_setup_step(c.kind, c.text, std::strlen(c.text));
    }
    if (!ok) {
        shutdown(sock, SHUT_RDWR);
        sem_wait(&l->reader_done);
        close(sock);
        jtag_link_free(l);
        jtag = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace

int jtag_smn_init(const char* address)
{
    jtag_smn_exit();
    if (jtagSrvConnect(address) != 0) {
        LOG_ERROR("Jtag Smn init error\n\n");
        return -1;
    }
    return 0;
}

int jtag_smn_init_remote(const char* address)
{
    jtag_smn_exit();
    if (jtagSrvConnect(address) != 0) {
        LOG_ERROR("smn remote init error\n");
        return -1;
    }
    return 0;
}

void jtag_smn_exit()
{
    if (!jtag)
        return;
    jtag_link* l = jtag;
    l->last_kind = JTAG_CMD_EXIT;
    jtagSendCmd("exit\n", 5);
    // The server may keep the connection open after "exit"; shutting it down
    // here ends the reader thread before the link goes away.
    shutdown(l->sock, SHUT_RDWR);
    sem_wait(&l->reader_done);
    close(l->sock);
    jtag = nullptr;
    jtag_link_free(l);
}

uint32_t jtag_smn_read(uint32_t addr, int width)
{
    if (!connected(__func__) || !width_ok(__func__, width))
        return 0;
    const uint32_t word = jtag_read_word(addr & ~3u);
    return (word >> ((addr & 3u) * 8)) & lane_mask(width);
}

void jtag_smn_write(uint32_t addr, int width, uint32_t value)
{
    if (!connected(__func__) || !width_ok(__func__, width))
        return;
    const uint32_t word_addr = addr & ~3u;
    const uint32_t shift = (addr & 3u) * 8;
    // Narrow writes merge into the word; a full-word write reads it first too,
    // which keeps the probe's access sequence the same for every width.
    uint32_t word = jtag_read_word(word_addr);
    if (width == 4) {
        word = value;
    } else {
        const uint32_t mask = lane_mask(width);
        word = (word & ~(mask << shift)) | ((value & mask) << shift);
    }
    jtag_write_word(word_addr, word);
}

uint32_t jtag_mem_read(uint32_t addr)
{
    // No memory command is defined for the probe server.
    LOG_ERROR("Jtag memory access not supported: 0x%08x\n", addr);
    return 0;
}

uint16_t jtag_get_current_device_id()
{
    const uint32_t reg = jtag_smn_read(DEVICE_ID_REG, 4);
    LOG_DEBUG("Device Reg: %x\n", reg);
    return static_cast<uint16_t>(reg >> 16);
}

uint16_t jtag_get_curent_vender_id()
{
    const uint32_t reg = jtag_smn_read(DEVICE_ID_REG, 4);
    LOG_DEBUG("Device Reg: %x\n", reg);
    return static_cast<uint16_t>(reg & 0xFFFF);
}
