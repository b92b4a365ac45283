// The details pane: one test's path, outcome, whole message, places, exception class, failures
// and captured output as rich text, with its places as links that open the file.
#include "runner.detailspane.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "runner.resultmodel.hpp"

namespace orvane::runner {

using testing::TTestOutcome;

namespace {

// The scheme of the pane's own links; the number is the index of a place.
const QString kPlaceScheme = QStringLiteral("orvane-place");

// Reads the bytes as UTF-8 and escapes them for HTML, so that a message with angle brackets or
// ampersands shows as it was written instead of being taken for tags.
QString Escaped(const std::string& AText) {
  return QString::fromStdString(AText).toHtmlEscaped();
}

}  // namespace

TDetailsPane::TDetailsPane(QWidget* AParent) : QWidget(AParent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FView = new QTextBrowser(this);
  FView->setObjectName(QStringLiteral("details"));
  // With links left on, the browser would try to load a clicked place as its own next document.
  // Off, a click only emits anchorClicked, which is handled below.
  FView->setOpenLinks(false);
  FView->setOpenExternalLinks(false);
  FView->setPlaceholderText(tr("Select a test to see its whole message and output here."));
  layout->addWidget(FView);
  connect(FView, &QTextBrowser::anchorClicked, this, [this](const QUrl& AUrl) {
    bool ok = false;
    // A link such as orvane-place:2 has the path 2. Text that is no number also converts to 0, so
    // ok is needed to keep it from opening the first place.
    const std::size_t index = AUrl.path().toULongLong(&ok);
    if (AUrl.scheme() == kPlaceScheme && ok)
      OpenPlace(index);
  });
}

// Keeps its own copy of all it is given, so that changeEvent can render the test again without the
// caller. Negative running seconds select the result, zero or more the running state.
void TDetailsPane::ShowTest(const QString& APath, const testing::TTestResult& AResult,
                            double ARunningSeconds) {
  FHasTest = true;
  FPath = APath;
  FResult = AResult;
  FRunningSeconds = ARunningSeconds;
  Render();
}

// The path and result stay behind, but FHasTest keeps Render and changeEvent from showing them.
// The places go with the text, so OpenPlace then refuses every index.
void TDetailsPane::ShowNothing() {
  FHasTest = false;
  FPlaces.clear();
  FView->clear();
}

QString TDetailsPane::Text() const {
  return FView->toPlainText();
}

// Records the place first and links to it by its index, so the first call after Render has cleared
// FPlaces gives 0. A place met twice is recorded twice, each link with its own index.
QString TDetailsPane::PlaceLink(const QString& AFile, std::uint_least32_t ALine) {
  FPlaces.push_back({AFile, ALine});
  const QString place = AFile + QLatin1Char(':') + QString::number(ALine);
  return QStringLiteral("<a href=\"%1:%2\">%3</a>")
      .arg(kPlaceScheme)
      .arg(FPlaces.size() - 1)
      .arg(place.toHtmlEscaped());
}

namespace {

// Whole texts keep their line breaks and wrap at the pane's edge.
QString Block(const std::string& AText) {
  return QStringLiteral("<pre style=\"white-space:pre-wrap\">%1</pre>").arg(Escaped(AText));
}

}  // namespace

// Builds the whole page anew. The places must be cleared before ResultHtml adds them again, or the
// indexes would go on from the previous page.
void TDetailsPane::Render() {
  FPlaces.clear();
  if (!FHasTest) {
    FView->clear();
    return;
  }
  const testing::TTestResult& result = FResult;
  QString html = QStringLiteral("<p><b>%1</b></p>").arg(FPath.toHtmlEscaped());
  html += QStringLiteral("<p>%1</p>").arg(StateHtml());
  if (FRunningSeconds < 0)
    html += ResultHtml();
  // The note about missing output further down is only for a test that has finished: one still
  // running may yet write, and one not run had no chance to.
  const bool any = !result.StandardOutput.empty() || !result.StandardError.empty();
  if (!result.StandardOutput.empty())
    html += QStringLiteral("<p><b>%1</b></p>").arg(tr("Standard output")) +
            Block(result.StandardOutput);
  if (!result.StandardError.empty())
    html +=
        QStringLiteral("<p><b>%1</b></p>").arg(tr("Standard error")) + Block(result.StandardError);
  if (!any && FRunningSeconds < 0 && result.Outcome != TTestOutcome::NotRun)
    html += QStringLiteral("<p><i>%1</i></p>")
                .arg(tr("No output captured (a run in a worker captures what a test writes)."));
  FView->setHtml(html);
}

QString TDetailsPane::StateHtml() const {
  // The colours are fitted to this palette's background and written into the HTML as fixed values,
  // which is why a palette change needs a new Render.
  const QColor base = palette().color(QPalette::Base);
  auto coloured = [&](const QString& AText, const QColor& AColour) {
    return QStringLiteral("<b style=\"color:%1\">%2</b>")
        .arg(ReadableOn(AColour, {base}).name(), AText);
  };
  // Zero counts as running too, for a test that has only just started.
  if (FRunningSeconds >= 0)
    return coloured(tr("running"), RunningColour()) +
           tr(" for %1").arg(FormatSeconds(FRunningSeconds));
  QString state = coloured(QString::fromLatin1(testing::OutcomeName(FResult.Outcome)),
                           OutcomeColour(FResult.Outcome));
  if (FResult.Outcome != TTestOutcome::NotRun)
    state += tr(" in %1").arg(FormatSeconds(FResult.ElapsedSeconds));
  if (FResult.Iteration > 0)
    state += tr(", iteration %1").arg(FResult.Iteration);
  return state;
}

// Not const, since PlaceLink adds to FPlaces. With a location and two failures that name files,
// the location gets index 0 and the failures 1 and 2.
QString TDetailsPane::ResultHtml() {
  const testing::TTestResult& result = FResult;
  QString html;
  if (!result.Message.empty())
    html += QStringLiteral("<p><b>%1</b></p>").arg(tr("Message")) + Block(result.Message);
  if (!result.File.empty())
    html += QStringLiteral("<p><b>%1</b> %2</p>")
                .arg(tr("Location:"), PlaceLink(QString::fromStdString(result.File), result.Line));
  if (!result.ExceptionClass.empty())
    html += QStringLiteral("<p><b>%1</b> %2</p>")
                .arg(tr("Exception class:"), Escaped(result.ExceptionClass));
  if (result.Failures.empty())
    return html;
  html += QStringLiteral("<p><b>%1</b></p><ol>")
              .arg(result.Failures.size() == 1 ? tr("1 failure")
                                               : tr("%1 failures").arg(result.Failures.size()));
  for (const testing::TFailureRecord& failure : result.Failures) {
    html += QStringLiteral("<li>");
    if (!failure.File.empty())
      html += PlaceLink(QString::fromStdString(failure.File), failure.Line) + QStringLiteral(": ");
    // Escaping comes before the line breaks are put in; the other way round the break tags would
    // be escaped and shown as text.
    html += Escaped(failure.Message).replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
            QStringLiteral("</li>");
  }
  return html + QStringLiteral("</ol>");
}

QUrl TDetailsPane::LocationUrl(const QString& AFile) {
  // A relative name is joined to the current folder and an absolute one is kept: from /work,
  // src/a.cpp becomes /work/src/a.cpp. A folder is not a file and gives the empty URL.
  const QFileInfo file(QDir::current(), AFile);
  if (AFile.isEmpty() || !file.isFile())
    return {};
  return QUrl::fromLocalFile(file.absoluteFilePath());
}

bool TDetailsPane::OpenPlace(std::size_t AIndex) {
  if (AIndex >= FPlaces.size())
    return false;
  // A copy, because OpenFile emits Status, and a slot that showed another test would clear FPlaces
  // under a reference.
  const TPlace place = FPlaces[AIndex];
  return OpenFile(place.File, place.Line);
}

bool TDetailsPane::OpenFile(const QString& AFile, std::uint_least32_t ALine) {
  const QUrl url = LocationUrl(AFile);
  if (url.isEmpty()) {
    Q_EMIT Status(tr("%1 is not found from %2, so it cannot be opened.")
                      .arg(AFile, QDir::toNativeSeparators(QDir::currentPath())));
    return false;
  }
  // True means only that the desktop took the request, not that an editor has shown the file.
  if (!QDesktopServices::openUrl(url)) {
    Q_EMIT Status(tr("No application opened %1.").arg(url.toLocalFile()));
    return false;
  }
  Q_EMIT Status(tr("Opened %1; the place is line %2.")
                    .arg(QDir::toNativeSeparators(url.toLocalFile()))
                    .arg(ALine));
  return true;
}

void TDetailsPane::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() == QEvent::PaletteChange && FHasTest)
    Render();
}

}  // namespace orvane::runner
