// How outcomes look: their icons and colours, the running icon, the fitting of a colour to the
// backgrounds it is drawn on, and the time as the tree shows it.
#include "runner.resultmodel.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::runner {

using testing::TTestOutcome;

namespace {

// The white mark drawn over an outcome's shape.
QPen MarkPen(qreal ASize) {
  return QPen(Qt::white, ASize * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A filled disc with a tick for a pass or a cross for a failure.
// A closed triangle through the three points, given as fractions of ASize, in the painter's
// brush.
void FillTriangle(QPainter& APainter, qreal ASize, const std::array<QPointF, 3>& APoints) {
  QPainterPath path;
  path.moveTo(APoints[0] * ASize);
  path.lineTo(APoints[1] * ASize);
  path.lineTo(APoints[2] * ASize);
  path.closeSubpath();
  APainter.drawPath(path);
}

void PaintDisc(QPainter& APainter, qreal ASize, const QColor& AColour, bool APassed) {
  const qreal s = ASize;
  APainter.setPen(Qt::NoPen);
  APainter.setBrush(AColour);
  APainter.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
  APainter.setPen(MarkPen(s));
  APainter.setBrush(Qt::NoBrush);
  if (APassed) {
    QPainterPath tick;
    tick.moveTo(s * 0.28, s * 0.52);
    tick.lineTo(s * 0.44, s * 0.68);
    tick.lineTo(s * 0.73, s * 0.34);
    APainter.drawPath(tick);
  } else {
    APainter.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
    APainter.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
  }
}

// A triangle with an exclamation mark, so an error reads differently from a failure without
// relying on colour.
void PaintTriangle(QPainter& APainter, qreal ASize, const QColor& AColour) {
  const qreal s = ASize;
  APainter.setPen(Qt::NoPen);
  APainter.setBrush(AColour);
  FillTriangle(APainter, s, {QPointF(0.5, 0.05), QPointF(0.97, 0.92), QPointF(0.03, 0.92)});
  APainter.setPen(MarkPen(s));
  APainter.drawLine(QPointF(s * 0.5, s * 0.36), QPointF(s * 0.5, s * 0.6));
  APainter.drawPoint(QPointF(s * 0.5, s * 0.77));
}

// A ring for a test that did not run; with a bar for one that ran and chose not to go on.
void PaintRing(QPainter& APainter, qreal ASize, const QColor& AColour, bool ABar) {
  const qreal s = ASize;
  APainter.setPen(QPen(AColour, s * 0.1));
  APainter.setBrush(Qt::NoBrush);
  APainter.drawEllipse(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.72));
  if (!ABar)
    return;
  APainter.setPen(QPen(AColour, s * 0.13, Qt::SolidLine, Qt::RoundCap));
  APainter.drawLine(QPointF(s * 0.34, s * 0.5), QPointF(s * 0.66, s * 0.5));
}

QPixmap PaintOutcome(TTestOutcome AOutcome, int ASize) {
  QPixmap pixmap(ASize, ASize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = ASize;
  const QColor colour = OutcomeColour(AOutcome);
  switch (AOutcome) {
    case TTestOutcome::Passed:
    case TTestOutcome::Failed:
      PaintDisc(p, s, colour, AOutcome == TTestOutcome::Passed);
      break;
    case TTestOutcome::Error:
      PaintTriangle(p, s, colour);
      break;
    case TTestOutcome::Skipped:
    case TTestOutcome::NotRun:
      PaintRing(p, s, colour, AOutcome == TTestOutcome::Skipped);
      break;
  }
  return pixmap;
}

QPixmap PaintRunning(int ASize) {
  QPixmap pixmap(ASize, ASize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = ASize;
  p.setPen(Qt::NoPen);
  p.setBrush(RunningColour());
  p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
  p.setBrush(Qt::white);
  FillTriangle(p, s, {QPointF(0.38, 0.28), QPointF(0.74, 0.5), QPointF(0.38, 0.72)});
  return pixmap;
}

}  // namespace

QColor RunningColour() {
  // 3:1 to white and to dark bases, as the outcomes' colours.
  return QColor(0x8a, 0x5c, 0xd6);
}

QIcon RunningIcon() {
  static const QIcon icon = [] {
    QIcon made;
    for (int size : {16, 24, 32, 48})
      made.addPixmap(PaintRunning(size));
    return made;
  }();
  return icon;
}

QColor OutcomeColour(TTestOutcome AOutcome) {
  // Each keeps 3:1 to white and to bases down to #1e1e1e and up to #2c2c2c, and to the white
  // mark drawn on it.
  switch (AOutcome) {
    case TTestOutcome::Passed:
      return QColor(0x2e, 0x9d, 0x4a);
    case TTestOutcome::Failed:
      return QColor(0xe0, 0x44, 0x3e);
    case TTestOutcome::Error:
      return QColor(0xc8, 0x78, 0x00);
    case TTestOutcome::Skipped:
      return QColor(0x3b, 0x7d, 0xd8);
    case TTestOutcome::NotRun:
      break;
  }
  return QColor(0x8c, 0x8c, 0x8c);
}

namespace {

double Luminance(const QColor& AColour) {
  auto linear = [](double AChannel) {
    return AChannel <= 0.03928 ? AChannel / 12.92 : std::pow((AChannel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(AColour.redF()) + 0.7152 * linear(AColour.greenF()) +
         0.0722 * linear(AColour.blueF());
}

}  // namespace

QColor MixedColour(const QColor& AFrom, const QColor& ATo, double AShare) {
  auto channel = [AShare](double AFirst, double ASecond) {
    return AFirst + (ASecond - AFirst) * AShare;
  };
  return QColor::fromRgbF(static_cast<float>(channel(AFrom.redF(), ATo.redF())),
                          static_cast<float>(channel(AFrom.greenF(), ATo.greenF())),
                          static_cast<float>(channel(AFrom.blueF(), ATo.blueF())));
}

double ContrastRatio(const QColor& AFirst, const QColor& ASecond) {
  const double first = Luminance(AFirst), second = Luminance(ASecond);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor ReadableOn(const QColor& AColour, std::initializer_list<QColor> ABackgrounds,
                  double AMinimum) {
  if (ABackgrounds.size() == 0)
    return AColour;
  double luminance = 0;
  for (const QColor& background : ABackgrounds)
    luminance += Luminance(background);
  // Mid-grey in luminance: black and white contrast equally with it.
  const bool dark = luminance / static_cast<double>(ABackgrounds.size()) < 0.18;
  const QColor target = dark ? QColor(Qt::white) : QColor(Qt::black);
  for (int step = 0; step <= 20; ++step) {
    const QColor candidate = MixedColour(AColour, target, step / 20.0);
    if (std::all_of(ABackgrounds.begin(), ABackgrounds.end(), [&](const QColor& ABackground) {
          return ContrastRatio(candidate, ABackground) >= AMinimum;
        }))
      return candidate;
  }
  return target;
}

QString FormatSeconds(double ASeconds) {
  if (ASeconds < 1.0)
    return QString::number(ASeconds * 1000.0, 'f', 3) + QStringLiteral(" ms");
  return QString::number(ASeconds, 'f', 3) + QStringLiteral(" s");
}

QIcon OutcomeIcon(TTestOutcome AOutcome) {
  static const std::array<QIcon, 5> icons = [] {
    std::array<QIcon, 5> made;
    for (TTestOutcome outcome : {TTestOutcome::NotRun, TTestOutcome::Passed, TTestOutcome::Failed,
                                 TTestOutcome::Error, TTestOutcome::Skipped}) {
      QIcon icon;
      for (int size : {16, 24, 32, 48})
        icon.addPixmap(PaintOutcome(outcome, size));
      made[static_cast<std::size_t>(outcome)] = icon;
    }
    return made;
  }();
  return icons[static_cast<std::size_t>(AOutcome)];
}

}  // namespace orvane::runner
