// One job at a time on a card's SPI flash. The flash is one resource: a job of
// another process that claims or hands back the bus, or writes, in the middle of
// ours (a status read during an update, two updates) corrupts the image. Every
// job that touches the flash holds this lock from before its bus claim to after
// its release; a second job waits for it and never claims the bus meanwhile.
#pragma once

// Holds the flash-job lock of an adapter for a scope. Waits while another
// process holds it (after three seconds naming that process on standard error).
// Guards nested in one process share the lock, which goes at the outermost end;
// the system releases it when the process ends, however it ends.
class flash_job_lock {
public:
    explicit flash_job_lock(int adapter);
    ~flash_job_lock();
    flash_job_lock(const flash_job_lock&) = delete;
    flash_job_lock& operator=(const flash_job_lock&) = delete;

    // False when the lock file could not be opened (after a message on standard
    // error): the job must not go on.
    bool held() const { return held_; }

private:
    int adapter_;
    bool held_;
};
