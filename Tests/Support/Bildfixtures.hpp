#pragma once

// Images made at test time: JPEG streams from libjpeg, HDR JPEGs with an MPF gain map built byte by byte,
// and files written with vips and exiftool.

#include "Zorvik.hpp"

#include <QByteArray>
#include <QStringList>

#include <cstdint>

namespace zorvik::test {

// A small JPEG with libjpeg's tables for `qualitaet` (baseline: values clamped to 255 unless false).
QByteArray jpegMitQualitaet(int qualitaet, bool grundlinie = true, bool grau = false, int breite = 16,
                            int hoehe = 16);

// A marker segment: 0xFF, marker, big-endian length, payload.
QByteArray segment(int marker, const QByteArray& nutzlast);

// The JPEG with `segmente` inserted right after its SOI (or after a leading APP0 when `nachApp0`).
QByteArray mitSegmenten(const QByteArray& jpeg, const QByteArray& segmente, bool nachApp0 = true);

// A single-chunk ICC APP2 segment holding `profil`.
QByteArray iccSegment(const QByteArray& profil, int nummer = 1, int anzahl = 1);

// An HDR photo: a primary JPEG carrying `icc`, the ISO version segment and an MPF index in the given byte
// order, followed by `karte` (a JPEG gain map that gets the ISO metadata segment).
struct HdrJpeg {
    QByteArray daten;
    QByteArray karte;      // the gain-map image as it sits in the file
    QByteArray isoPrimaer; // the ISO segment of the primary image
};
HdrJpeg hdrJpeg(bool grossEndian, const QByteArray& icc = QByteArray("icc-profil", 10));
// The same around a given primary JPEG (which starts with an APP0 segment).
HdrJpeg hdrJpeg(QByteArray primaer, bool grossEndian, const QByteArray& icc);

// A HEIC whose primary image (breite×hoehe, carrying `icc`) has an auxiliary image of the platform's
// HDR gain-map type (kBreite×kHoehe). libheif cannot attach auxiliary images, so the file is written
// with the gain map as the primary's thumbnail and a placeholder property, then both are retyped in place.
void heicMitGainMap(const Pfad& ziel, const QByteArray& icc, int breite, int hoehe, int kBreite, int kHoehe);

// An sRGB-ish test profile from lcms2, as bytes.
QByteArray srgbProfil();
// A Display P3 profile (sRGB's curve, wider primaries) from lcms2, as bytes.
QByteArray p3Profil();

// Runs a program (exiftool, vips) with arguments; fails the test when it does not exit with 0.
QByteArray fuehreAus(const QString& programm, const QStringList& argumente);

// Every position exiftool shows, wherever the file keeps it (embedded films and documents, telemetry), a
// line each; empty when nowhere.
QString ortsangaben(const Pfad& datei);

// A w×h RGB gradient written by vips to `ziel` (the format follows the extension; `optionen` as vips
// takes them after the file name, e.g. "[Q=90]").
void vipsBild(const Pfad& ziel, int breite, int hoehe, const QString& optionen = {});

} // namespace zorvik::test
