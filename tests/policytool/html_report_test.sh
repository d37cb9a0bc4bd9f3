#!/usr/bin/env bash
# The HTML report that test_policytool left in DIR, as a browser shows it:
# rendered by headless Chromium to DIR/report.png (kept for people to look
# at), which must not be blank, and the DOM Chromium builds, which must hold
# a row for every setting the JSON report listed (DIR/report-settings.txt)
# and no script.
#   html_report_test.sh DIR
set -uo pipefail
DIR="$1"
PAGE="$DIR/report.html"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

BROWSER="$(command -v chromium || true)"
[ -n "$BROWSER" ] || { echo "FAIL: chromium is not installed (./dev test installs it)"; exit 1; }
[ -s "$PAGE" ] || { echo "FAIL: no $PAGE (test_policytool writes it)"; exit 1; }
[ -s "$DIR/report-settings.txt" ] || { echo "FAIL: no $DIR/report-settings.txt"; exit 1; }
chrome() { "$BROWSER" --headless --no-sandbox --disable-gpu "$@" 2>"$DIR/chromium.log"; }

rm -f "$DIR/report.png"
chrome --screenshot="$DIR/report.png" --window-size=1280,2000 "file://$PAGE" >/dev/null
[ -s "$DIR/report.png" ] || fail "no screenshot (see $DIR/chromium.log)"

# Not blank: the browser itself counts the pixels that differ from the page's
# background (a checking page of our own, with script, reads the PNG).
cat >"$DIR/pixels.html" <<'HTML'
<!DOCTYPE html><html><body><img id="shot" src="report.png"><p id="result">not loaded</p>
<script>
window.addEventListener('load', function () {
  var img = document.getElementById('shot');
  var c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  var g = c.getContext('2d'); g.drawImage(img, 0, 0);
  var d = g.getImageData(0, 0, c.width, c.height).data, differ = 0, colours = new Set();
  for (var i = 0; i < d.length; i += 4) {
    if (d[i] !== d[0] || d[i + 1] !== d[1] || d[i + 2] !== d[2]) differ++;
    if (colours.size < 1000) colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
  }
  document.getElementById('result').textContent =
    'pixels=' + (c.width * c.height) + ' differing=' + differ + ' colours=' + colours.size;
});
</script></body></html>
HTML
result="$(chrome --allow-file-access-from-files --dump-dom "file://$DIR/pixels.html" |
    sed -n 's/.*id="result">\([^<]*\)<.*/\1/p')"
echo "screenshot $DIR/report.png: $result"
read -r pixels differing colours < <(sed 's/[a-z]*=//g' <<<"$result")
if [ -z "${pixels:-}" ] || [ "$pixels" -eq 0 ]; then
    fail "the screenshot could not be read ($result)"
else
    # Text, tables and the problem box: far more than a few stray pixels.
    [ "$((differing * 100 / pixels))" -ge 2 ] || fail "the screenshot is nearly blank ($result)"
    [ "$colours" -ge 16 ] || fail "the screenshot has only $colours colours"
fi

chrome --dump-dom "file://$PAGE" >"$DIR/report-dom.html"
grep -q '<h1>ZOZAD report for ' "$DIR/report-dom.html" || fail "the DOM has no heading"
grep -q '<script' "$DIR/report-dom.html" && fail "the DOM holds a script element"
rows=0
while IFS= read -r id; do
    [ -n "$id" ] || continue
    rows=$((rows + 1))
    grep -qF "<tr class=\"setting" "$DIR/report-dom.html" &&
        grep -F "id=\"setting-$id\"" "$DIR/report-dom.html" | grep -q '<td class="value">' ||
        fail "no row for setting $id in the DOM"
done <"$DIR/report-settings.txt"
[ "$rows" -gt 0 ] || fail "no settings listed"
# Each row is one line of the page; the browser keeps them as rows of the table.
dom_rows="$(grep -c '<tr class="setting' "$DIR/report-dom.html")"
[ "$dom_rows" -eq "$rows" ] || fail "the DOM has $dom_rows setting rows, the JSON $rows settings"

echo "checked $rows setting rows; screenshot kept in $DIR/report.png"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "ok"
