// How long the Activity screen takes to open against a running velnord: the
// real ServiceCommunicator (SERVICE_PORT, SERVICE_FOLDER as for Velnor) and
// the screen's Activity, timed from refresh() (what the screen calls when it
// becomes visible) until the replies to all of its requests (chart, top
// blocked, top asked, first page of the log) have been fed into its models.
// Each open uses a fresh Activity on the one connection.
// Usage: bench_app_activity_open [opens, default 5] [range: day|week|month, default day]

#include "activity.h"
#include "servicecommunicator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int opens = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const QString range = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("day");

    ServiceCommunicator communicator;
    {
        bool connected = false;
        QEventLoop loop;
        QObject::connect(&communicator, &ServiceCommunicator::connected, &loop, [&] {
            connected = true;
            loop.quit();
        });
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
        loop.exec();
        if (!connected) {
            std::fprintf(stderr, "no connection to the service within 30 s\n");
            return 1;
        }
    }

    std::vector<double> times;
    for (int i = 0; i < opens; ++i) {
        Activity activity;
        activity.setRange(range); // asks nothing yet: no communicator
        activity.setCommunicator(&communicator);
        // Connected after the Activity's own slot, so each count follows the model update. The
        // communicator's own poll of today's chart comes through the same signal: a chart of the
        // screen's range counts whichever request it answers, as the screen shows it either way.
        int charts = 0, tops = 0, logs = 0;
        const auto complete = [&] { return charts >= 1 && tops >= 2 && logs >= 1; };
        QEventLoop loop;
        const auto counter = QObject::connect(
            &communicator, &ServiceCommunicator::historyReplied, &loop, [&](const QVariantMap& record) {
                const QString command = record.value(QStringLiteral("command")).toString();
                if (record.contains(QStringLiteral("error")))
                    std::fprintf(stderr, "%s refused: %s\n", qPrintable(command),
                                 qPrintable(record.value(QStringLiteral("error")).toString()));
                if (command == QLatin1String("getHistory") && record.value(QStringLiteral("range")).toString() == range)
                    ++charts;
                else if (command == QLatin1String("getTopNames"))
                    ++tops;
                else if (command == QLatin1String("getQueryLog"))
                    ++logs;
                if (complete()) loop.quit();
            });
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        activity.refresh();
        loop.exec();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        QObject::disconnect(counter);
        if (!complete() || activity.queryLog()->rowCount() == 0 || activity.topAsked()->rowCount() == 0) {
            std::fprintf(stderr, "open %d: %d charts, %d top lists, %d logs; %d log rows, %d top names within 60 s\n",
                         i + 1, charts, tops, logs, activity.queryLog()->rowCount(), activity.topAsked()->rowCount());
            return 1;
        }
        std::printf("open %d (%s): %.1f ms (%d log rows, %d top names, %d chart buckets)\n", i + 1, qPrintable(range),
                    ms, activity.queryLog()->rowCount(), activity.topAsked()->rowCount(),
                    int(activity.labels().size()));
        times.push_back(ms);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("activity open (%s): median %.1f ms, min %.1f ms, max %.1f ms over %d opens\n", qPrintable(range),
                sorted[sorted.size() / 2], sorted.front(), sorted.back(), opens);
    return 0;
}
