#include "todo/tasks/TaskPairing.h"

#include <QHash>

#include <deque>

namespace todo::tasks {

namespace {

// A text per key; the fields are joined by a character no field of the file holds.
QString key(std::initializer_list<QString> parts) {
    QString k;
    for (const QString& p : parts) {
        k += p;
        k += QChar(0);
    }
    return k;
}

QString wholeKey(const Line& l) {
    return key({l.date, l.description, l.done ? QStringLiteral("1") : QStringLiteral("0"), l.kept});
}

QString dateAndDescription(const Line& l) {
    return key({l.date, l.description});
}

// The kept lines still unpaired, found by a key, taken in their order.
class Queues {
public:
    void add(const QString& k, qsizetype index) { m_byKey[k].push_back(index); }
    // The first unpaired index under the key, or -1; `taken` marks those paired meanwhile.
    qsizetype take(const QString& k, const QList<bool>& taken) {
        auto it = m_byKey.find(k);
        if (it == m_byKey.end()) {
            return -1;
        }
        while (!it->empty() && taken.at(it->front())) {
            it->pop_front();
        }
        if (it->empty()) {
            return -1;
        }
        const qsizetype i = it->front();
        it->pop_front();
        return i;
    }

private:
    QHash<QString, std::deque<qsizetype>> m_byKey;
};

// Pairs each unpaired line with the first unpaired task under the same key.
template <typename KeyOf>
void pairByKey(const QList<TaskLine>& tasks, const QList<Line>& lines, QList<qsizetype>& taskOf,
               QList<bool>& taken, KeyOf keyOf) {
    Queues queues;
    for (qsizetype t = 0; t < tasks.size(); ++t) {
        if (!taken.at(t)) {
            queues.add(keyOf(tasks.at(t).line), t);
        }
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (taskOf.at(i) >= 0) {
            continue;
        }
        const qsizetype t = queues.take(keyOf(lines.at(i)), taken);
        if (t >= 0) {
            taskOf[i] = t;
            taken[t] = true;
        }
    }
}

Pairing result(const QList<TaskLine>& tasks, const QList<qsizetype>& taskOf,
               const QList<bool>& taken) {
    Pairing p;
    p.uidOfLine.reserve(taskOf.size());
    for (const qsizetype t : taskOf) {
        p.uidOfLine += t >= 0 ? tasks.at(t).uid : QString();
    }
    for (qsizetype t = 0; t < tasks.size(); ++t) {
        if (!taken.at(t)) {
            p.unpaired += tasks.at(t).uid;
        }
    }
    return p;
}

}  // namespace

Pairing pairLines(const QList<TaskLine>& kept, const QList<Line>& now) {
    QList<qsizetype> taskOf(now.size(), -1);
    QList<bool> taken(kept.size(), false);
    pairByKey(kept, now, taskOf, taken, wholeKey);
    pairByKey(kept, now, taskOf, taken, dateAndDescription);

    // Step 3. After step 2 no unpaired line has both the date and the description of an
    // unpaired kept line (one side of each such key is used up), so the candidates by date
    // and by description are distinct and can be counted apart.
    QHash<QString, QList<qsizetype>> keptByDate;
    QHash<QString, QList<qsizetype>> keptByDescription;
    for (qsizetype t = 0; t < kept.size(); ++t) {
        if (!taken.at(t)) {
            keptByDate[kept.at(t).line.date] += t;
            keptByDescription[kept.at(t).line.description] += t;
        }
    }
    QHash<QString, int> linesByDate;
    QHash<QString, int> linesByDescription;
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (taskOf.at(i) < 0) {
            ++linesByDate[now.at(i).date];
            ++linesByDescription[now.at(i).description];
        }
    }
    QList<std::pair<qsizetype, qsizetype>> found;
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (taskOf.at(i) >= 0) {
            continue;
        }
        const QList<qsizetype> byDate = keptByDate.value(now.at(i).date);
        const QList<qsizetype> byDescription = keptByDescription.value(now.at(i).description);
        if (byDate.size() + byDescription.size() != 1) {
            continue;
        }
        const qsizetype t = byDate.isEmpty() ? byDescription.first() : byDate.first();
        const Line& k = kept.at(t).line;
        if (linesByDate.value(k.date) + linesByDescription.value(k.description) == 1) {
            found += {i, t};
        }
    }
    // Each found pair is alone on both sides, so pairing one changes no other's count.
    for (const auto& [i, t] : found) {
        taskOf[i] = t;
        taken[t] = true;
    }
    return result(kept, taskOf, taken);
}

Pairing pairFirstSync(const QList<Line>& now, const QList<TaskLine>& serverTasks) {
    QList<qsizetype> taskOf(now.size(), -1);
    QList<bool> taken(serverTasks.size(), false);
    const auto dayAndDescription = [](const Line& l) {
        const auto day = dayOfDate(l.date);
        return key(
            {day ? QLatin1String("d") + day->toString(Qt::ISODate) : QLatin1String("t") + l.date,
             l.description});
    };
    pairByKey(serverTasks, now, taskOf, taken, [&](const Line& l) {
        return dayAndDescription(l) + (l.done ? QLatin1Char('1') : QLatin1Char('0'));
    });
    pairByKey(serverTasks, now, taskOf, taken, dayAndDescription);
    return result(serverTasks, taskOf, taken);
}

}  // namespace todo::tasks
