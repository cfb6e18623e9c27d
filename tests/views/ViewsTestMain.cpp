#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>

#include "PanelHarness.h"
#include "app/SettingsViewModel.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)

int main(int argc, char** argv) {
    quorvel::test::PanelHarness::prepareEnvironment();
    QApplication app(argc, argv);
    quorvel::test::PanelHarness::pinFont();
    quorvel::SettingsViewModel::registerQmlType();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
