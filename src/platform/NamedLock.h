#pragma once
#include <QString>

// A lock that every process of the machine sees: an flock on one file. Taken without waiting; the
// kernel releases it when the holding process ends, however it ends. While held, the file carries
// an owner record (process id, host, time); a record found by the next holder means that the
// previous one died without releasing it.
class NamedLock {
public:
    NamedLock() = default;
    explicit NamedLock(QString path) : path_(std::move(path)) {}
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // The lock of the synchronisation and of the exports, in the installation's data folder.
    static QString CheminVerrouSynchronisation(const QString& dataFolder);

    void setPath(const QString& path) { path_ = path; }
    const QString& path() const { return path_; }

    // Takes the lock when free; false at once when another holder has it, or with `erreur` set
    // when the file cannot be opened. Taking it again while held is true.
    bool tryLock(QString* erreur = nullptr);
    // Removes the owner record and lets the lock go; nothing when not held.
    void unlock() noexcept;
    bool isLocked() const { return fd_ >= 0; }
    // True when the last tryLock found the record of a holder that never released the lock.
    bool abandoned() const { return abandoned_; }
    // The owner record found by the last tryLock (empty when none).
    const QString& previousOwner() const { return previousOwner_; }

private:
    QString path_;
    int fd_ = -1;
    bool abandoned_ = false;
    QString previousOwner_;
};
