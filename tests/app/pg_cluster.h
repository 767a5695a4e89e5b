// A throwaway PostgreSQL server for the shop's tests: a cluster made with
// initdb in a temporary folder, its postgres listening on 127.0.0.1 at a
// free port (and on a socket inside the folder), with fsync off. It can be
// stopped and started again on the same port with its data, as a counter
// PC switched off and on. Everything goes with the object.
//
// initdb and postgres refuse to run as root: when the tests are root, both
// run as the system's "postgres" user, which owns the folder. The server is
// this process's child and dies with it (parent-death signal), so a test
// that crashes leaves no server behind.
#pragma once

#include <memory>

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

class TPgCluster {
public:
    // Makes the cluster and starts the server; throws std::runtime_error
    // (with initdb's or the server's log) when it cannot.
    TPgCluster();
    ~TPgCluster();
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;

    // A fast shutdown: clients are cut, the data stays.
    void Stop();
    // Starts it again on the same port; returns once it takes connections.
    void Start();
    bool IsRunning() const;

    int Port() const { return Port_; }
    // The superuser's name and password.
    static QString AdminUser() { return QStringLiteral("postgres"); }
    static QString AdminPassword() { return QStringLiteral("admin-secret"); }

    // A new empty database of that name.
    void CreateDatabase(const QString& name);
    // "postgresql://user:password@127.0.0.1:PORT/database"
    QString Url(const QString& user, const QString& password, const QString& database) const;
    QString AdminUrl(const QString& database) const { return Url(AdminUser(), AdminPassword(), database); }

    // A superuser connection to that database, opened, under a name of its
    // own (removed by the caller with QSqlDatabase::removeDatabase).
    QSqlDatabase Connect(const QString& database, const QString& connectionName) const;
    QSqlDatabase ConnectAs(const QString& user, const QString& password, const QString& database,
                           const QString& connectionName) const;

    // The server's log so far, for failure messages.
    QString Log() const;

private:
    void RunAsOwner(QProcess& process, const QString& program, const QStringList& arguments) const;
    void WaitUntilReady();

    QTemporaryDir Folder_;
    QString DataDir_;
    int Port_ = 0;
    std::unique_ptr<QProcess> Server_;
};

// Runs `statement` on `db`; QFAIL-style tests want the error text, so this
// returns it (empty on success).
QString ExecError(QSqlDatabase& db, const QString& statement);
