// JTAG remote register back-end: every SMN access becomes a text command to a
// JTAG probe server on TCP port 5555, which answers like a console (command echo,
// NUL, reply text, prompt "> "). A detached reader thread collects the replies and
// posts a semaphore for each complete one; the main thread sends one command at a
// time and waits for its reply, up to a deadline. A reply is taken only when it
// echoes the command it answers; anything else ends the program with status 1,
// as a lost connection does, so that no value built from it reaches a register.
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
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

#include "jtag_reply.h"
#include "platform/platform.h"
#include "log.h"
#include "pci_config_regs.h"
#include "smn_backend.h"

namespace {

constexpr const char* JTAG_SERVICE = "5555";
constexpr const char* JTAG_DEFAULT_ADDRESS = "127.0.0.1";
constexpr size_t JTAG_BUF_SIZE = 256;
// A reply usually arrives in one piece: take whatever is there in one receive.
constexpr size_t JTAG_RECV_CHUNK = JTAG_BUF_SIZE;
// The endpoint's configuration header in SMN space: its first word holds the IDs.
constexpr uint32_t DEVICE_ID_REG = 0x10140000 + PCI_VENDOR_ID;
// Replies received but not yet taken. One is all a console in step ever has;
// whatever is beyond the first few is out of step anyway and is dropped.
constexpr size_t JTAG_MAX_PENDING = 4;

// How long one reply may take, unless LIBTUNE_JTAG_TIMEOUT_MS says otherwise.
constexpr long JTAG_DEFAULT_TIMEOUT_MS = 5000;
constexpr long JTAG_MAX_TIMEOUT_MS = 3600L * 1000;
constexpr const char* JTAG_TIMEOUT_ENV = "LIBTUNE_JTAG_TIMEOUT_MS";

// Prepares the probe after the option negotiation, in this order. Sent with a
// line end; the console echoes them without it.
constexpr const char* jtag_setup_cmds[] = {
    "source ./jtag_up.tcl",
    "select_die0",
    "disable_pipeline",
    "enable_smn",
};

// Telnet "don't suppress go-ahead": keeps the server in line mode.
constexpr unsigned char jtag_negotiation[] = {0xFF, 0xFE, 0x03};

// One connection. Heap-allocated and owned by the main thread; the reader thread
// only touches it until it posts reader_done, so teardown waits for that.
struct jtag_link {
    int sock = -1;
    long timeout_ms = JTAG_DEFAULT_TIMEOUT_MS;
    sem_t reply_sem;    // posted once per reply queued and once at end of stream
    sem_t reader_done;  // posted when the reader thread has let go of the link

    // Reader-thread side: the reply being received, kept up to one byte beyond
    // the longest an access takes, so that a longer one shows as such.
    std::string rx;
    size_t rx_count = 0;   // bytes since the last reply, including those not kept
    char rx_tail[2] = {};  // the last two bytes received

    // Handed over under mu: complete replies not yet taken, and end of stream.
    std::mutex mu;
    std::deque<std::string> replies;
    bool closed = false;
};

jtag_link* jtag = nullptr;

// A reply is complete when at least three bytes have come since the last one
// and the last two are the prompt; checked at every byte, so a chunk that holds
// the end of one reply and the start of the next splits where it should.
void receive_byte(jtag_link* l, char c)
{
    if (l->rx.size() <= JTAG_REPLY_MAX)
        l->rx.push_back(c);
    l->rx_tail[0] = l->rx_tail[1];
    l->rx_tail[1] = c;
    if (++l->rx_count < 3 || l->rx_tail[0] != '>' || l->rx_tail[1] != ' ')
        return;
    bool queued = false;
    {
        std::lock_guard<std::mutex> g(l->mu);
        if (l->replies.size() < JTAG_MAX_PENDING) {
            l->replies.push_back(std::move(l->rx));
            queued = true;
        }
    }
    l->rx.clear();
    l->rx_count = 0;
    if (queued)
        sem_post(&l->reply_sem);
}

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
        for (ssize_t i = 0; i < n; ++i)
            receive_byte(l, chunk[i]);
    }
    {
        std::lock_guard<std::mutex> g(l->mu);
        l->closed = true;
    }
    sem_post(&l->reply_sem);
    sem_post(&l->reader_done);
    return nullptr;
}

// Ends the program after an error line: a register access cannot report a
// failure to its caller, and must not go on with a value it could not get.
[[noreturn]] void jtag_fatal()
{
    plat::fatal_exit(1);
}

// Sends a whole command; a failure ends the program.
void jtagSendCmd(const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = send(jtag->sock, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            LOG_ERROR("Jtag Send Command Failed: %s\n", strerror(n < 0 ? errno : EPIPE));
            jtag_fatal();
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

timespec deadline_after(long ms)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        ++t.tv_sec;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// What is awaited, for the time-out line.
struct awaited {
    const char* command;  // the command line without its line end, or null
    const char* what;     // without a command: what else is awaited
};

// Waits up to the deadline for the next reply and checks it against the command
// it should answer: its echo, its length and, for a read, its value. False after
// an error line that says what was wrong.
bool jtagWaitReply(const awaited& a, jtag_reply_kind kind, uint32_t* value)
{
    jtag_link* l = jtag;
    const timespec deadline = deadline_after(l->timeout_ms);
    while (sem_clockwait(&l->reply_sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ETIMEDOUT) {
            if (a.command)
                LOG_ERROR("Jtag server sent no reply to \"%s\" within %ld ms\n", a.command,
                          l->timeout_ms);
            else
                LOG_ERROR("Jtag server sent no %s within %ld ms\n", a.what, l->timeout_ms);
        } else {
            LOG_ERROR("Jtag reply wait failed: %s\n", strerror(errno));
        }
        return false;
    }
    std::string reply;
    {
        std::lock_guard<std::mutex> g(l->mu);
        if (l->replies.empty()) {
            sem_post(&l->reply_sem);  // the end stays visible to any later wait
            LOG_ERROR("Jtag server closed the connection while a reply was awaited\n");
            return false;
        }
        reply = std::move(l->replies.front());
        l->replies.pop_front();
    }
    if (!a.command)
        return true;  // the greeting and the negotiation carry nothing to check
    const jtag_reply_check check =
        jtag_parse_reply(reply.data(), reply.size(), a.command, kind, value);
    if (check != jtag_reply_check::ok) {
        LOG_ERROR("Jtag reply to \"%s\" %s: \"%s\"\n", a.command, jtag_reply_problem(check),
                  jtag_printable(reply.data(), reply.size()).c_str());
        return false;
    }
    return true;
}

// Sends one command line and waits for its reply. False after an error line.
bool jtag_exchange(const char* command, jtag_reply_kind kind, uint32_t* value)
{
    std::string line = command;
    line.push_back('\n');
    jtagSendCmd(line.data(), line.size());
    return jtagWaitReply({command, nullptr}, kind, value);
}

int jtag_read_word(int, uint32_t word_addr, uint32_t* value)
{
    char cmd[JTAG_BUF_SIZE];
    std::snprintf(cmd, sizeof cmd, "read_smn 0x%08x", word_addr);
    if (!jtag_exchange(cmd, jtag_reply_kind::read, value))
        jtag_fatal();
    return 0;
}

int jtag_write_word(int, uint32_t word_addr, uint32_t value)
{
    char cmd[JTAG_BUF_SIZE];
    std::snprintf(cmd, sizeof cmd, "write_smn 0x%08x 0x%08x", word_addr, value);
    if (!jtag_exchange(cmd, jtag_reply_kind::write, nullptr))
        jtag_fatal();
    return 0;
}

int jtag_smn_claim(int)
{
    if (jtag)
        return 0;
    LOG_ERROR("Jtag server not connected\n");
    return -1;
}

void jtag_smn_release(int) {}

void jtag_link_free(jtag_link* l)
{
    sem_destroy(&l->reply_sem);
    sem_destroy(&l->reader_done);
    delete l;
}

// LIBTUNE_JTAG_TIMEOUT_MS: how long one reply may take. False (after an error
// line) when it is not a whole number of milliseconds in range.
bool reply_timeout(long& ms)
{
    const char* text = std::getenv(JTAG_TIMEOUT_ENV);
    if (!text) {
        ms = JTAG_DEFAULT_TIMEOUT_MS;
        return true;
    }
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < 1 || v > JTAG_MAX_TIMEOUT_MS) {
        LOG_ERROR("%s must be a whole number of milliseconds from 1 to %ld: \"%s\"\n",
                  JTAG_TIMEOUT_ENV, JTAG_MAX_TIMEOUT_MS,
                  jtag_printable(text, std::strlen(text)).c_str());
        return false;
    }
    ms = v;
    return true;
}

// The greeting, the option negotiation, then the probe set-up, each awaited.
bool jtag_setup()
{
    if (!jtagWaitReply({nullptr, "greeting"}, jtag_reply_kind::setup, nullptr))
        return false;
    jtagSendCmd(jtag_negotiation, sizeof jtag_negotiation);
    if (!jtagWaitReply({nullptr, "reply to the option negotiation"}, jtag_reply_kind::setup,
                       nullptr))
        return false;
    for (const char* cmd : jtag_setup_cmds)
        if (!jtag_exchange(cmd, jtag_reply_kind::setup, nullptr))
            return false;
    return true;
}

int jtagSrvConnect(const char* address)
{
    if (!address || !*address)
        address = JTAG_DEFAULT_ADDRESS;
    long timeout_ms = 0;
    if (!reply_timeout(timeout_ms))
        return -1;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int gai = getaddrinfo(address, JTAG_SERVICE, &hints, &res);
    if (gai != 0) {
        LOG_ERROR("getaddrinfo() failed for %s: %s\n", address, gai_strerror(gai));
        return -1;
    }

    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    l->timeout_ms = timeout_ms;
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

    if (!jtag_setup()) {
        shutdown(sock, SHUT_RDWR);
        sem_wait(&l->reader_done);
        close(sock);
        jtag_link_free(l);
        jtag = nullptr;
        return -1;
    }
    return 0;
}

// In JTAG mode there is one adapter, in both lists; its record is formed from
// the chip itself.
int jtag_total_dev_num() { return 1; }
int jtag_dev_num(smn_list) { return 1; }
int jtag_adpt_num(smn_list, int) { return 0; }
uint16_t jtag_device_id(smn_list) { return jtag_get_current_device_id(); }
uint16_t jtag_vendor_id(smn_list) { return jtag_get_curent_vender_id(); }

// There is no host bus to name the card or the ports above it by, so all four
// names are the endpoint's, never left empty for a command to print or act on.
constexpr const char* JTAG_BUS_ID = "00:00.0";

void jtag_fill_bus_names(adapter_entry& e)
{
    for (char* name : {e.busid, e.DS, e.US, e.RC})
        std::strcpy(name, JTAG_BUS_ID);
}

int jtag_dev_busid(smn_list, int, char out[64])
{
    adapter_entry e{};
    jtag_fill_bus_names(e);
    adapter_bus_names(e, out);
    return 0;
}

int jtag_adptinfo(smn_list, adapter_info* out, int* count)
{
    std::memset(out, 0, sizeof *out);
    adapter_entry& e = out->zel_barg[0];
    e.adapter_num = 0;
    e.mapped = 1;
    e.lock_fd = -1;
    e.vendor_id = jtag_get_curent_vender_id();
    e.device_id = jtag_get_current_device_id();
    jtag_fill_bus_names(e);
    out->zel_num = 1;
    *count = 1;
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
    uint32_t value = 0;
    smn_backend_access(jtag_backend_ops, 0, addr, width, &value, 0);
    return value;
}

void jtag_smn_write(uint32_t addr, int width, uint32_t value)
{
    smn_backend_access(jtag_backend_ops, 0, addr, width, &value, 1);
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
    return static_cast<uint16_t>(PCI_ID_WORD_DEVICE.get(reg));
}

uint16_t jtag_get_curent_vender_id()
{
    const uint32_t reg = jtag_smn_read(DEVICE_ID_REG, 4);
    LOG_DEBUG("Device Reg: %x\n", reg);
    return static_cast<uint16_t>(PCI_ID_WORD_VENDOR.get(reg));
}

const smn_backend_ops jtag_backend_ops = {
    .mode = SMN_MODE_JTAG,
    .banner = "**JTAG SMN access Mode**\n",
    .init = jtag_smn_init,
    .exit = jtag_smn_exit,
    .claim = jtag_smn_claim,
    .release = jtag_smn_release,
    .read32 = jtag_read_word,
    .write32 = jtag_write_word,
    // The probe sees the same read-then-write sequence for every width.
    .full_write_reads_word = true,
    .narrow_debug_lines = false,
    .mem_read = jtag_mem_read,
    .mem_write = nullptr,  // the server offers no single-word memory write
    .total_dev_num = jtag_total_dev_num,
    .dev_num = jtag_dev_num,
    .adpt_num = jtag_adpt_num,
    .current_device_id = jtag_device_id,
    .current_vendor_id = jtag_vendor_id,
    .dev_busid = jtag_dev_busid,
    .adptinfo = jtag_adptinfo,
    .show_info = nullptr,
    .get_info = nullptr,
};
