#include "support/SupportMessengerPage.h"

#include <QJsonArray>
#include <QJsonDocument>

QString SupportMessengerPage::jsStringLiteral(const QString &text)
{
    // A one-element array is the one document the serializer takes that holds a bare string.
    const QString array = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    if (array.size() <= 4 || !array.startsWith(QLatin1String("[\"")) || !array.endsWith(QLatin1String("\"]")))
        return QStringLiteral("\"\"");
    QString literal = array.mid(1, array.size() - 2);
    // The serializer leaves these as they are; inside a script element they could end the element or
    // start a comment the HTML parser honours, and the two separators end lines in older engines.
    literal.replace(QLatin1Char('/'), QLatin1String("\\/"));
    literal.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    literal.replace(QChar(0x2028), QLatin1String("\\u2028"));
    literal.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return literal;
}

QString SupportMessengerPage::html(const QString &source, const SupportMessengerSettings &settings)
{
    // Every value from outside the page's own text enters as a string literal.
    return QStringLiteral(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<style>
:root { color-scheme: dark; }
html, body { margin: 0; padding: 0; height: 100%; background: #0F0F0F; }
body { font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif; color: #E0E0E0; }
</style>
</head>
<body>
<script>
window.intercomSettings = {
  "api_base": %1,
  "app_id": %2,
  "custom_attributes": { "source": %3, "platform": "macos" }
};
// The messenger's look is chosen in the vendor's dashboard: with its "Messenger theme mode" set to
// "Match System" or "Dark", the embed picks its dark variant from this page's colour scheme.
(function () {
  var w = window;
  var ic = w.Intercom;
  if (typeof ic === 'function') {
    ic('reattach_activator');
    ic('update', w.intercomSettings);
    return;
  }
  var d = document;
  var i = function () { i.c(arguments); };
  i.q = [];
  i.c = function (args) { i.q.push(args); };
  w.Intercom = i;
  var l = function () {
    var s = d.createElement('script');
    s.type = 'text/javascript';
    s.async = true;
    s.src = %4 + '/widget/' + encodeURIComponent(w.intercomSettings.app_id);
    d.head.appendChild(s);
  };
  if (d.readyState === 'complete') {
    l();
  } else {
    w.addEventListener('load', l, false);
  }
})();
window.Intercom('onUnreadCountChange', function (n) {
  try { window.webkit.messageHandlers.intercom_unread.postMessage(n | 0); } catch (e) {}
});
window.Intercom('onShow', function () {
  try { window.webkit.messageHandlers.intercom_ready.postMessage(true); } catch (e) {}
});
window.Intercom('show');
</script>
</body>
</html>
)")
        .arg(jsStringLiteral(settings.apiBase), jsStringLiteral(settings.workspaceId), jsStringLiteral(source),
             jsStringLiteral(settings.widgetBase));
}
