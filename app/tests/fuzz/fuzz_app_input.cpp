// libFuzzer target: the first byte picks the entry point, the rest is the text.
//   0  ServiceCommunicatorPrivate::onCommandReceived (a record from the service)
//   1  RegionModel::restoreState
//   2  ExtraDnsServersModel::restoreState
//   3  FiltersModel::restoreState of the JSON object (a statistic record)
// Any input must return without a crash, a sanitizer report or a leak.

#include "extradnsserversmodel.h"
#include "filtersmodel.h"
#include "regionmodel.h"
#include "servicecommunicatorprivate.h"
#include "utils.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Targets
{
    // Never connects: only the receive path is exercised.
    ServiceCommunicatorPrivate communicator{QStringLiteral("127.0.0.1"), 1, QString()};
    RegionModel regions;
    ExtraDnsServersModel rules;
};

Targets* g_targets = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(silent);
    static QCoreApplication app(*argc, *argv);
    g_targets = new Targets();
    // Qt allocates some process-wide state on first use (random generator,
    // metatypes); do that here so that the leak check sees only per-input memory.
    FiltersModel warmUp;
    warmUp.restoreState({{QStringLiteral("blockedRequests"), 1},
                         {QStringLiteral("blockedByGeo"), QVariantMap{{QStringLiteral("Asia"), 1}}},
                         {QStringLiteral("processedByExtraDNS"), QVariantMap{{QStringLiteral("r"), 1}}}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    switch (data[0] % 4) {
    case 0:
        g_targets->communicator.onCommandReceived(text);
        break;
    case 1:
        g_targets->regions.restoreState(text);
        break;
    case 2:
        g_targets->rules.restoreState(text);
        break;
    default: {
        // A fresh model per input: its colour map only ever grows.
        FiltersModel filters;
        filters.restoreState(Utils::parseJson(text.toUtf8()).document.object().toVariantMap());
        break;
    }
    }
    return 0;
}
