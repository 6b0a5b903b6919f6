#include "ui/qt/centring.h"

#include <QTest>

#include "suites.h"

using marrowfen::qt::centred_origin;

class CentringTest : public QObject {
  Q_OBJECT

 private slots:
  void origin_is_half_the_free_space_rounded_down_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("origin");
    QTest::newRow("selection window") << QSize(300, 290) << QPoint(810, 395);
    QTest::newRow("progress window") << QSize(260, 80) << QPoint(830, 500);
    QTest::newRow("odd height") << QSize(300, 363) << QPoint(810, 358);
    QTest::newRow("odd width") << QSize(301, 290) << QPoint(809, 395);
    QTest::newRow("as large as the screen") << QSize(1920, 1080) << QPoint(0, 0);
    QTest::newRow("larger, odd overhang") << QSize(1921, 1083) << QPoint(-1, -2);
  }
  void origin_is_half_the_free_space_rounded_down() {
    QFETCH(QSize, window);
    QFETCH(QPoint, origin);
    QCOMPARE(centred_origin(QSize(1920, 1080), window), origin);
  }
};

MARROWFEN_UI_SUITE(CentringTest);
#include "centring_test.moc"
