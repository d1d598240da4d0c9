#pragma once

// A StatusNotifierItem of the program's own on the session bus, for panels that show only those (KDE
// Plasma, GNOME's AppIndicator extension). Qt's own D-Bus tray is chosen once per process, at the
// first tray icon, and registers once (Qt 6.4): a panel that comes up later, or a watcher that
// restarts, never lists it. This one follows the watcher's name on the bus: each new owner gets the
// item registered, retried on the back-off until the watcher lists it; nothing runs once it does.

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "forms/backoff.h"

namespace tamsel::qt {

class StatusNotifierObject;

class StatusNotifierItem : public QObject {
  Q_OBJECT

 public:
  enum class Call { Activate, SecondaryActivate, ContextMenu };
  // `called`: a host's call on the item; `changed`: shown() may have changed. Both on the Qt thread.
  StatusNotifierItem(std::function<void(Call)> called, std::function<void()> changed);
  ~StatusNotifierItem() override;

  // Puts the item on the bus (again: with this icon and tip); false when there is no session bus.
  bool show(const QIcon& icon, const QString& tip);
  void hide();
  // A watcher lists the item and has a host: a panel shows it.
  bool shown() const { return listed_ && hostRegistered_; }
  // Registers the item again unless the watcher lists it, with the back-off started over.
  void ensureListed();
  // Whether a host is registered with a watcher now (asked of the bus, waiting for the answer).
  static bool hostRegisteredNow();

 private slots:
  void watcherOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
  void hostAppeared();
  void itemUnregistered(const QString& service);

 private:
  void tryRegister();
  void refresh(bool retryIfMissing);
  void retryLater();
  void setState(bool listed, bool host);

  std::function<void()> changed_;
  QDBusConnection bus_;
  QString service_;
  std::unique_ptr<StatusNotifierObject> object_;
  QDBusServiceWatcher watcher_;
  QTimer retry_;
  Backoff backoff_;
  // Replies to calls made for an earlier watcher are stale.
  unsigned generation_ = 0;
  bool onBus_ = false;
  bool listed_ = false;
  bool hostRegistered_ = false;
};

}  // namespace tamsel::qt
