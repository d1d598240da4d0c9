/*
 * Shows a tray icon over D-Bus in two halves: an object that answers property reads and calls from
 * the panel, and a client that keeps that object registered with the watcher. show() fills the
 * object, then claims the bus name, exports the object and subscribes to the watcher's signals, in
 * that order. From there each event leads to tryRegister() or refresh(), whose asynchronous
 * replies end in setState(), the one place that reports a change to the owner. The client's slots
 * and replies share onBus_ and generation_, which tell them whether what they carry still counts.
 */
#include "platform/qt/qt_status_notifier.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QVariantMap>

namespace {

// The watcher uses one string as both its bus name and its interface name, so kWatcher is passed
// for both in the calls below.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");

// a(iiay): an image in ARGB32, each pixel in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  // Four bytes a pixel, rows from the top without padding: a 16 x 16 image takes 1024 bytes.
  QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;
// (sa(iiay)ss): icon name, icon, title, text.
struct SniToolTip {
  QString iconName;
  SniPixmaps pixmaps;
  QString title;
  QString text;
};

}  // namespace

// The macro specialises a Qt template and has to stand at global scope, so the unnamed namespace
// is closed around it. The list of pixmaps needs no line of its own, as Qt declares QList of a
// known type itself.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

namespace {

// The order and C++ types of the fields written here make the wire signature (iiay); a change has
// to be made in the reading operator and in the introspection XML too.
QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.bytes;
  out.endStructure();
  return out;
}

// qDBusRegisterMetaType requires a reading operator beside the writing one, although the item
// itself only sends pixmaps.
const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.bytes;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.pixmaps << tip.title << tip.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
  in.beginStructure();
  in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
  in.endStructure();
  return in;
}

// Renders the icon once for each size it offers, so the panel can choose. An icon that offers no
// sizes gives an empty list.
SniPixmaps pixmapsOf(const QIcon& icon) {
  SniPixmaps result;
  for (const QSize& size : icon.availableSizes()) {
    // ARGB32 is not premultiplied and holds each pixel as one 0xAARRGGBB number, which the shifts
    // below rely on.
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    // The size comes from the rendered image, not from the size asked for, so width and height
    // agree with the bytes even where the two differ.
    SniPixmap pixmap{image.width(), image.height(), {}};
    pixmap.bytes.reserve(image.width() * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = line[x];
        // Shifting from the top byte down gives A, R, G, B whatever the byte order of the machine:
        // 0x80FF0010 is appended as 80 FF 00 10.
        for (int shift : {24, 16, 8, 0}) pixmap.bytes.append(static_cast<char>((p >> shift) & 0xff));
      }
    }
    result.append(pixmap);
  }
  return result;
}

}  // namespace

namespace tamsel::qt {

// The item's object at /StatusNotifierItem: its properties and the host's calls.
class StatusNotifierObject : public QDBusVirtualObject {
 public:
  explicit StatusNotifierObject(std::function<void(StatusNotifierItem::Call)> called)
      : called_(std::move(called)) {}

  // Converts the icon at once, so later property reads only copy the result. Nothing is announced
  // from here; show() sends the signals when the item is already on the bus.
  void set(const QIcon& icon, const QString& tip) {
    pixmaps_ = pixmapsOf(icon);
    tip_ = tip;
  }

  // Only the interface element; description() puts it into a whole document. The types given here
  // have to match what properties() returns, name by name.
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierItem\">"
        "<property name=\"Category\" type=\"s\" access=\"read\"/>"
        "<property name=\"Id\" type=\"s\" access=\"read\"/>"
        "<property name=\"Title\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
        "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
        "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
        "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
        "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
        "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
        "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewToolTip\"/>"
        "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
        "</interface>");
  }

  // An introspection reply has to be a complete node document, so the two standard interfaces that
  // handleMessage() answers by hand are described here as well.
  QString description(const QString& path) const {
    return QStringLiteral(
               "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>"
               "<interface name=\"org.freedesktop.DBus.Introspectable\"><method name=\"Introspect\">"
               "<arg name=\"xml_data\" type=\"s\" direction=\"out\"/></method></interface>"
               "<interface name=\"org.freedesktop.DBus.Properties\"><method name=\"Get\">"
               "<arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
               "<arg name=\"property_name\" type=\"s\" direction=\"in\"/>"
               "<arg name=\"value\" type=\"v\" direction=\"out\"/></method><method name=\"GetAll\">"
               "<arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
               "<arg name=\"values\" type=\"a{sv}\" direction=\"out\"/></method></interface>") +
           introspect(path) + QStringLiteral("</node>");
  }

  // Dispatches by hand, as a virtual object has no slots for Qt to call. True tells Qt that the
  // message was dealt with; the error replies count as that too, so false comes back only where
  // sending such a reply or a property answer fails.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    // Qt passes a virtual object's introspection on to it too.
    if (message.interface() == kIntrospectable && member == QLatin1String("Introspect"))
      return connection.send(message.createReply(description(message.path())));
    if (message.interface() == kProperties) {
      const QVariantMap all = properties();
      if (member == QLatin1String("GetAll")) return connection.send(message.createReply(QVariant(all)));
      // The arguments are the interface and the property name; only the second is looked up. Get
      // answers with type v, hence the QDBusVariant around the value, while the values of a GetAll
      // map are wrapped by the map type itself.
      if (member == QLatin1String("Get") && message.arguments().size() == 2) {
        const auto found = all.find(message.arguments().at(1).toString());
        if (found != all.end())
          return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(found.value()))));
        return connection.send(
            message.createErrorReply(QDBusError::UnknownProperty, QStringLiteral("no such property")));
      }
      // Reached by Set, and by a Get with any other number of arguments.
      return connection.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("read-only")));
    }
    using Call = StatusNotifierItem::Call;
    std::optional<Call> call;
    if (member == QLatin1String("Activate")) call = Call::Activate;
    if (member == QLatin1String("SecondaryActivate")) call = Call::SecondaryActivate;
    if (member == QLatin1String("ContextMenu")) call = Call::ContextMenu;
    // Scroll and ProvideXdgActivationToken are accepted with an empty reply and go no further:
    // call stays empty for them, so the owner hears nothing.
    const bool known =
        call || member == QLatin1String("Scroll") || member == QLatin1String("ProvideXdgActivationToken");
    if (!known)
      return connection.send(
          message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
    // The reply first: the command may open a menu, and a host waits for the reply.
    connection.send(message.createReply());
    if (call) called_(*call);
    return true;
  }

 private:
  // The C++ type of each value decides its D-Bus type: the plain 0 goes out as i, the
  // QDBusObjectPath as o. A QString in place of the path would be sent as s and contradict the
  // introspection.
  QVariantMap properties() const {
    const QString none;
    return {{QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
            {QStringLiteral("Id"), QCoreApplication::applicationName()},
            {QStringLiteral("Title"), tip_},
            {QStringLiteral("Status"), QStringLiteral("Active")},
            {QStringLiteral("WindowId"), 0},
            {QStringLiteral("IconName"), none},
            {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps_)},
            {QStringLiteral("OverlayIconName"), none},
            {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(SniPixmaps{})},
            {QStringLiteral("AttentionIconName"), none},
            {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(SniPixmaps{})},
            {QStringLiteral("AttentionMovieName"), none},
            {QStringLiteral("ToolTip"), QVariant::fromValue(SniToolTip{none, {}, tip_, none})},
            {QStringLiteral("ItemIsMenu"), false},
            // No D-Bus menu: the host calls ContextMenu and the program opens its own.
            {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")))}};
  }

  std::function<void(StatusNotifierItem::Call)> called_;
  SniPixmaps pixmaps_;
  QString tip_;
};

// Prepares everything but puts nothing on the bus; show() does that. The name is built from the
// process id, so process 4321 asks for org.kde.StatusNotifierItem-4321-0.
StatusNotifierItem::StatusNotifierItem(std::function<void(Call)> called, std::function<void()> changed)
    : changed_(std::move(changed)),
      bus_(QDBusConnection::sessionBus()),
      // Not Qt's own item name (its first is "-1"), which may be on the bus too.
      service_(QStringLiteral("org.kde.StatusNotifierItem-%1-0").arg(getpid())),
      object_(std::make_unique<StatusNotifierObject>(std::move(called))) {
  // Without these registrations QtDBus cannot marshal the icon and tool tip values, so they come
  // before any property can be read.
  qDBusRegisterMetaType<SniPixmap>();
  qDBusRegisterMetaType<SniPixmaps>();
  qDBusRegisterMetaType<SniToolTip>();
  // Each timeout makes one attempt; retryLater() picks the next wait anew.
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &StatusNotifierItem::tryRegister);
  connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          &StatusNotifierItem::watcherOwnerChanged);
}

StatusNotifierItem::~StatusNotifierItem() {
  // The owner is going: no word to it from here on.
  changed_ = nullptr;
  // Takes the object off the bus while object_ still owns it, since the connection was given only
  // a plain pointer.
  hide();
}

// Blocks the caller for up to two seconds. No session bus, an error, a timeout and an empty answer
// all count as no host.
bool StatusNotifierItem::hostRegisteredNow() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage get =
      QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kProperties, QStringLiteral("Get"));
  get.setArguments({kWatcher, QStringLiteral("IsStatusNotifierHostRegistered")});
  // A hung watcher costs this long here (and Qt's own question that follows, once per process, its
  // default 25 s); then the XEmbed icon is used.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().at(0).value<QDBusVariant>().variant().toBool();
}

// True means that the item is on the bus, not that a panel shows it; shown() tells that, and
// changes later through the asynchronous replies.
bool StatusNotifierItem::show(const QIcon& icon, const QString& tip) {
  object_->set(icon, tip);
  if (onBus_) {
    // These signals carry no values: a host reads the properties again on receiving them, so the
    // object has to be filled first, as it is above.
    for (const char* name : {"NewIcon", "NewToolTip", "NewTitle"})
      bus_.send(QDBusMessage::createSignal(kItemPath, kItem, QLatin1String(name)));
    return true;
  }
  if (!bus_.isConnected() || !bus_.registerService(service_)) return false;
  if (!bus_.registerVirtualObject(kItemPath, object_.get())) {
    // Gives the name back, so a failed start leaves nothing behind and a later show() begins
    // afresh.
    bus_.unregisterService(service_);
    return false;
  }
  onBus_ = true;
  watcher_.setConnection(bus_);
  watcher_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
  watcher_.addWatchedService(kWatcher);
  // Connected by the text of the slot's signature: the compiler does not notice when a slot is
  // renamed or its parameters change, and the connection then fails at run time.
  bus_.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
               SLOT(hostAppeared()));
  bus_.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierItemUnregistered"), this,
               SLOT(itemUnregistered(QString)));
  backoff_.reset();
  // No watcher yet: its arrival on the bus starts the registration.
  if (bus_.interface() && bus_.interface()->isServiceRegistered(kWatcher)) tryRegister();
  return true;
}

// Undoes show() step by step and does nothing when the item is not on the bus, so the destructor
// may call it after an earlier hide(). The state is cleared last, so a changed_ callback finds the
// item fully withdrawn.
void StatusNotifierItem::hide() {
  if (!onBus_) return;
  onBus_ = false;
  // Replies still on their way carry the old number and are dropped, even if show() has put the
  // item back by then.
  ++generation_;
  retry_.stop();
  watcher_.removeWatchedService(kWatcher);
  bus_.disconnect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                  SLOT(hostAppeared()));
  bus_.disconnect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierItemUnregistered"), this,
                  SLOT(itemUnregistered(QString)));
  bus_.unregisterObject(kItemPath);
  // The watcher drops an item whose name goes.
  bus_.unregisterService(service_);
  setState(false, false);
}

// Asks for the listing before registering: an item still listed is left alone, and a missing one
// is registered after the first wait of the back-off.
void StatusNotifierItem::ensureListed() {
  if (!onBus_) return;
  backoff_.reset();
  retry_.stop();
  refresh(true);
}

// Runs when the watcher arrives, leaves or is replaced; newOwner is empty when it left. The old
// listing is void in each case, so the state is cleared before a new owner is asked.
void StatusNotifierItem::watcherOwnerChanged(const QString&, const QString&, const QString& newOwner) {
  if (!onBus_) return;
  ++generation_;
  retry_.stop();
  setState(false, false);
  if (newOwner.isEmpty()) return;
  backoff_.reset();
  tryRegister();
}

void StatusNotifierItem::hostAppeared() {
  // While a retry is waiting only the state is read, because that retry will register the item and
  // ask again itself.
  if (onBus_) refresh(!retry_.isActive());
}

void StatusNotifierItem::itemUnregistered(const QString& service) {
  // Watchers may name an item by its service alone or with the object path after it. The slash in
  // the prefix keeps a longer name out: for a service ending in -4321-0,
  // "-4321-0/StatusNotifierItem" matches and "-4321-01" does not.
  if (!onBus_ || (service != service_ && !service.startsWith(service_ + QLatin1Char('/')))) return;
  // Only the listing is lost; the host is kept as last known until the next refresh.
  setState(false, hostRegistered_);
  if (!retry_.isActive()) tryRegister();
}

// Sends the service name alone, for which the watcher takes the object to be at
// /StatusNotifierItem. Success is not read from the reply but from the refresh that follows it.
void StatusNotifierItem::tryRegister() {
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call.setArguments({service_});
  // A watcher that has just taken its name may not answer yet, or refuse: the listing tells.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, generation = generation_] {
    pending->deleteLater();
    // hide() and a change of watcher both raise generation_, so an equal number also means that
    // the item is still on the bus.
    if (generation == generation_) refresh(true);
  });
}

// Reads the listing and the host in one call, so both flags come from the same moment.
// retryIfMissing false only updates the state.
void StatusNotifierItem::refresh(bool retryIfMissing) {
  QDBusMessage get =
      QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kProperties, QStringLiteral("GetAll"));
  get.setArguments({kWatcher});
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [this, pending, retryIfMissing, generation = generation_] {
            pending->deleteLater();
            if (generation != generation_ || !onBus_) return;
            const QDBusPendingReply<QVariantMap> reply = *pending;
            // An error reply leaves both false, so it is treated like a watcher that does not list
            // the item, and is retried.
            bool listed = false;
            bool host = false;
            if (!reply.isError()) {
              const QVariantMap all = reply.value();
              const QStringList items =
                  all.value(QStringLiteral("RegisteredStatusNotifierItems")).toStringList();
              for (const QString& item : items)
                listed = listed || item == service_ || item.startsWith(service_ + QLatin1Char('/'));
              host = all.value(QStringLiteral("IsStatusNotifierHostRegistered")).toBool();
            }
            setState(listed, host);
            // Only a missing listing calls for a retry. A listed item without a host just waits
            // for hostAppeared().
            if (listed) {
              backoff_.reset();
              retry_.stop();
            } else if (retryIfMissing) {
              retryLater();
            }
          });
}

void StatusNotifierItem::retryLater() {
  // A wait already running stands, and no step of the back-off is used up by the second request.
  if (retry_.isActive()) return;
  // Spent: the next watcher on the bus, or a second start, starts it over.
  if (const auto wait = backoff_.next()) retry_.start(static_cast<int>(wait->count()));
}

// Calls changed_ only when shown() itself flips: from listed without a host to listed with one it
// does, from host only to listed only it does not. Both flags are stored first, so the callback
// reads the new state.
void StatusNotifierItem::setState(bool listed, bool host) {
  const bool before = shown();
  listed_ = listed;
  hostRegistered_ = host;
  if (before != shown() && changed_) changed_();
}

}  // namespace tamsel::qt
