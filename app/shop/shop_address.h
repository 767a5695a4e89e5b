// Where the shop's database is: a PostgreSQL address as a shop writes it in
// the booth's settings ("postgresql://booth_cabina_3:secret@192.168.1.10:5432/tienda")
// and how a booth's name becomes its database role ("Cabina 3" ->
// "booth_cabina_3").
#pragma once

#include <QSqlDatabase>
#include <QString>

struct TShopAddress {
    QString Host = QStringLiteral("localhost");
    int Port = 5432;
    QString Database;
    QString User;
    QString Password;
    // libpq's own options from the address's query ("sslmode=require"),
    // in Qt's "key=value;key=value" form.
    QString Options;

    friend bool operator==(const TShopAddress&, const TShopAddress&) = default;
};

// Throws std::invalid_argument "Dirección de la base de la tienda no válida
// (...)" for anything that is not a postgresql:// or postgres:// address
// naming a database.
TShopAddress ParseShopAddress(const QString& url);

// A new QPSQL connection under `connectionName`, opened. Throws
// std::runtime_error with the server's text when it cannot be opened; the
// connection is removed again in that case. The caller removes it with
// QSqlDatabase::removeDatabase once every handle is gone.
QSqlDatabase OpenShopConnection(const TShopAddress& address, const QString& connectionName);

// The database role of a booth: "booth_" and the name in lower case ASCII,
// every other character an underscore ("Cabina Ñandú 3" -> "booth_cabina_nandu_3").
QString BoothRoleName(const QString& boothName);

// The group roles every booth's and every counter's login belong to.
inline constexpr char kBoothGroupRole[] = "shop_booth";
inline constexpr char kCounterRole[] = "shop_counter";
// The channel every change in the shop's tables is announced on, with the
// booth's name as the payload.
inline constexpr char kShopChannel[] = "shop_changes";
