/*
 * Wires the application together at launch and keeps a second process on the same data folder from
 * running beside the first. The constructor builds the delegate and the model before the window
 * manager and key router that depend on them. The last window closing and the session ending are
 * both reported to the delegate. SingleInstance either passes its file list over a local socket
 * and reports false, or becomes the server and emits filesReceived for the lists that arrive.
 */
#include "Tirlow/App/TirlowApp.h"

#include <unistd.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSessionManager>

#include "Tirlow/App/MenuBar.h"
#include "Tirlow/AppServices/Translations.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {

namespace {

const platform::log::Logger& instanceLogger() {
  static const platform::log::Logger log("com.tirlow.tirlow", "SingleInstance");
  return log;
}

}  // namespace

TirlowApp::TirlowApp(LaunchOptions options, std::unique_ptr<FileChoosing> chooser, std::vector<AppLanguage> languages,
                     QObject* parent)
    : QObject(parent) {
  // Comes before any window is built, because tr looks a text up at the moment it is called.
  installTranslations();
  delegate_ = new AppDelegate(this);
  model_ = new AppModel(AppConfig::current(), std::move(options), std::move(languages), std::move(chooser), {}, this);
  currentAppModel = model_;
  model_->options.applyAppearance();
  if (!model_->started) {
    model_->started = true;
    model_->observeTermination();
  }
  windows_ = new WindowManager(*model_, *delegate_, this);
  router_ = new KeyRouter(*windows_, this);
  qApp->installEventFilter(router_);
  // Qt would otherwise quit by itself here; the connection below asks the delegate instead.
  qApp->setQuitOnLastWindowClosed(false);
  connect(qApp, &QApplication::lastWindowClosed, delegate_, [this] { delegate_->requestQuit("the last window closed"); });
  connect(qApp, &QGuiApplication::commitDataRequest, delegate_, [this](QSessionManager&) { delegate_->sessionEnding(); });
  delegate_->watchTerminationSignals();
}

TirlowApp::~TirlowApp() {
  qApp->removeEventFilter(router_);
  // Deleted by hand because QObject deletes children in the order they were added, which would
  // take the delegate and the model before the manager that holds references to them.
  delete windows_;
  windows_ = nullptr;
}

void TirlowApp::start(const std::vector<std::string>& handedOver) {
  windows_->showFirstWindow();
  if (!handedOver.empty()) delegate_->openURLs(handedOver);
}

// Per user and data folder: a run on folders of its own (another home, a
// demo home) neither hands its files to a Tirlow of other folders nor
// takes theirs. The folder is compared as the file system resolves it.
QString SingleInstance::defaultName() {
  std::error_code error;
  auto data = std::filesystem::weakly_canonical(platform::folders::tirlowData(), error);
  if (error) data = platform::folders::tirlowData().lexically_normal();
  // Sixteen hex digits of the hash keep the name short however long the path is.
  return QStringLiteral("tirlow-%1-").arg(::getuid()) +
         QString::fromStdString(platform::Sha256::hex(platform::Sha256::of(data.string())).substr(0, 16));
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

bool SingleInstance::claim(const std::vector<std::string>& files) {
  {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (socket.waitForConnected(500)) {
      // One path per line, then an empty line as the end mark: files a and b travel as "a\nb\n\n",
      // no files as "\n".
      QByteArray message;
      for (const auto& file : files) message += QByteArray::fromStdString(file) + '\n';
      message += '\n';
      socket.write(message);
      // waitForBytesWritten also returns false when nothing is left to write, so an empty buffer
      // counts as sent.
      const bool sent = socket.waitForBytesWritten(2000) || socket.bytesToWrite() == 0;
      socket.disconnectFromServer();
      if (sent)
        instanceLogger().info("Another Tirlow runs on this data folder ({}): {} file(s) handed to it; this one ends",
                      platform::log::pub(name_.toStdString()), files.size());
      else
        instanceLogger().error("Another Tirlow runs on this data folder ({}) but did not take {} file(s); this one ends",
                       platform::log::pub(name_.toStdString()), files.size());
      // Returned after a failed write too, since the connection shows that another process holds
      // the name.
      return false;
    }
  }
  QLocalServer::removeServer(name_);  // a socket left by a process that died
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_))
    instanceLogger().error("Cannot take the single-instance name {}: {}", platform::log::pub(name_.toStdString()),
                   server_->errorString().toStdString());
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (auto* socket = server_->nextPendingConnection()) {
      // A message may arrive in pieces, so each connection collects its own; the lambda keeps the
      // buffer alive.
      auto buffer = std::make_shared<QByteArray>();
      connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Waits for the end mark. A lone "\n" is a complete message without files and gives an
        // empty list.
        if (!buffer->endsWith("\n\n") && *buffer != "\n") return;
        std::vector<std::string> received;
        for (const auto& line : buffer->split('\n'))
          if (!line.isEmpty()) received.push_back(line.toStdString());
        buffer->clear();
        Q_EMIT filesReceived(received);
        socket->disconnectFromServer();
      });
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  return true;
}

}  // namespace tirlow

#include "moc_TirlowApp.cpp"
