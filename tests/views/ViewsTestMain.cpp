/*
 * Runs the view tests on one shared QApplication, with the environment prepared before it exists
 * and the font pinned after.
 */
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>

#include "PanelHarness.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)
Q_IMPORT_QML_PLUGIN(OrbenuViewModelsPlugin)

int main(int argc, char** argv) {
    quorvel::test::PanelHarness::prepareEnvironment();
    QApplication app(argc, argv);
    quorvel::test::PanelHarness::pinFont();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
