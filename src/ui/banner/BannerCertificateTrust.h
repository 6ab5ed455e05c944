#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <string>

namespace hv::ui {

// True when the server's chain (leaf first) leads to a certificate of the PEM bundle and the leaf names the
// host (a DNS name or an IP address). The application's configured CA bundle (a local deployment's own
// authority) is trusted by its web pages as by its other connections.
bool isChainTrustedByBundle(const QList<QSslCertificate>& chain, const QString& host,
                            const std::string& bundlePath);

}  // namespace hv::ui
