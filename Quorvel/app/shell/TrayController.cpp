/*
 * Puts the app's icon and menu into the tray through one of two backends, chosen once in the
 * constructor: a status-notifier item on the bus or Qt's own tray icon. Exactly one of item_ and
 * icon_ is set afterwards, and the other methods branch on that. Both backends share one QMenu,
 * and clicks and menu choices leave as signals, so the owner decides what they do. On X11 an
 * application-wide event filter also corrects the size of Qt's embedded icon window.
 */
#include "app/shell/TrayController.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QtMath>

namespace quorvel {

namespace {

/// The size of an X11 tray icon in the screen's pixels, as trays expect it.
constexpr int kXEmbedIconPixels = 22;
/// Qt's window for an icon in an X11 tray.
constexpr const char* kXEmbedIconName = "QSystemTrayIconSys";

}  // namespace

TrayController::TrayController(Host host, std::optional<std::string> busAddress, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()) {
    // The order of insertion fixes the positions in menu_->actions(): 0 open, 1 settings, 2
    // separator, 3 quit. The texts stay empty until retranslate() fills them.
    openAction_ = menu_->addAction(QString());
    settingsAction_ = menu_->addAction(QString());
    menu_->addSeparator();
    quitAction_ = menu_->addAction(QString());
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Runs while item_ is still null, so it just sets the texts; the bus item gets its entries
    // further down.
    retranslate();
    connect(openAction_, &QAction::triggered, this, &TrayController::openPanelRequested);
    connect(settingsAction_, &QAction::triggered, this, &TrayController::settingsRequested);
    connect(quitAction_, &QAction::triggered, this, &TrayController::quitRequested);
    if (host == Host::statusNotifier) {
        item_ = std::make_unique<StatusNotifierItem>(
            QCoreApplication::applicationName(), QStringLiteral("Orbenu"), std::move(busAddress));
        item_->setMenu(menuEntries());
        connect(item_.get(), &StatusNotifierItem::activated, this,
                &TrayController::togglePanelRequested);
        connect(item_.get(), &StatusNotifierItem::contextMenuRequested, this,
                [this](const QPoint& at) { menu_->popup(at); });
        connect(item_.get(), &StatusNotifierItem::menuEntryTriggered, this, [this](int index) {
            const QList<QAction*> actions = menu_->actions();
            // The index comes from outside and is looked up in the list menuEntries() is built
            // from, separator included, so quit is 3 here but 2 in trigger(). An index out of
            // range is ignored.
            if (index >= 0 && index < actions.size()) {
                actions[index]->trigger();
            }
        });
    } else {
        icon_ = std::make_unique<QSystemTrayIcon>();
        // QSystemTrayIcon does not take ownership of the menu; menu_ keeps it.
        icon_->setContextMenu(menu_.get());
        connect(
            icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    emit togglePanelRequested();
                }
            });
    }
    // Gives the icon an image and a tooltip before show() can be called.
    setLabel({.formattedTime = QStringLiteral("00:00"), .showsTime = true});
}

TrayController::~TrayController() {
    if (watchingXEmbed_) {
        qApp->removeEventFilter(this);
    }
    if (icon_) {
        icon_->hide();
    }
}

bool TrayController::show(std::string* error) {
    if (item_) {
        return item_->show(error);
    }
    // The flag keeps repeated show() calls from installing the filter again and tells the
    // destructor whether to remove it.
    if (!watchingXEmbed_ && QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Qt makes the icon's window anew for every X11 tray that appears.
        watchingXEmbed_ = true;
        qApp->installEventFilter(this);
    }
    icon_->show();
    return true;
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the events of every object in the application, so the cheap type test comes
    // first; the widget test is what makes the cast below valid.
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        watched->objectName() == QLatin1String(kXEmbedIconName)) {
        fitXEmbedSlot(*static_cast<QWidget*>(watched));
    }
    return false;
}

void TrayController::fitXEmbedSlot(QWidget& icon) {
    // Widget sizes are in logical pixels: at a ratio of 1 the side is 22, at 2 it is 11, at 1.5 it
    // is 14.67, rounded to 15. The lower bound of 1 keeps the size from becoming empty.
    const int side = std::max(1, qRound(kXEmbedIconPixels / icon.devicePixelRatioF()));
    if (icon.minimumSize() != QSize(side, side)) {
        icon.setMinimumSize(side, side);
        icon.resize(side, side);
    }
}

void TrayController::setLabel(const MenuBarIconLabel& label) {
    // An unchanged label is not painted again. The count lets the first one through even if it
    // equals the default-constructed label_.
    if (paintCount_ > 0 && label == label_) {
        return;
    }
    label_ = label;
    ++paintCount_;
    toolTip_ = label_.toolTip();
    // The lambda holds its own copy of the label, so a later render does not depend on label_,
    // which the next call overwrites.
    if (item_) {
        // The bus item sends the label's own images, without an icon's pixmaps in between.
        item_->setIcon([label = label_](int side) { return label.render(side); },
                       MenuBarIconLabel::kIconSizes);
        item_->setToolTip(toolTip_);
        return;
    }
    icon_->setIcon(label_.icon());
    icon_->setToolTip(toolTip_);
}

QRect TrayController::geometry() const {
    // A status-notifier host does not say where its icon is.
    return icon_ ? icon_->geometry() : QRect();
}

QString TrayController::toolTip() const {
    return toolTip_;
}

QStringList TrayController::menuTexts() const {
    return {openAction_->text(), settingsAction_->text(), quitAction_->text()};
}

void TrayController::trigger(int index) {
    QAction* actions[] = {openAction_, settingsAction_, quitAction_};
    if (index >= 0 && index < 3) {
        actions[index]->trigger();
    }
}

void TrayController::retranslate() {
    openAction_->setText(QCoreApplication::translate("Localizable", "Orbenu öffnen"));
    settingsAction_->setText(QCoreApplication::translate("Localizable", "Einstellungen…"));
    quitAction_->setText(QCoreApplication::translate("Localizable", "Orbenu beenden"));
    // The bus item was given copies of the texts, so it needs the new ones; Qt's tray icon uses
    // menu_ itself.
    if (item_) {
        item_->setMenu(menuEntries());
    }
}

std::vector<StatusNotifierItem::MenuEntry> TrayController::menuEntries() const {
    std::vector<StatusNotifierItem::MenuEntry> entries;
    // Separators are sent too, which keeps entry positions equal to those in menu_->actions().
    for (const QAction* action : menu_->actions()) {
        entries.push_back({.text = action->text(),
                           .separator = action->isSeparator(),
                           .shortcut = action->shortcut().toString(QKeySequence::PortableText)});
    }
    return entries;
}

}  // namespace quorvel
