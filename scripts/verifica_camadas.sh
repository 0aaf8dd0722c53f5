#!/usr/bin/env bash
# The include order of the product folders: a file may include its own folder
# and the folders below it, in the order the README's Layout section lists
# them ("N. `folder/`" lines, lowest first). Names every include that runs up,
# and every product folder (CMakeLists.txt, KOVRENA_FOLDERS) the README leaves
# out; exits 1 if there is any. Usage: scripts/verifica_camadas.sh [root]
set -euo pipefail
raiz=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$raiz"

# Layers from the README: folder -> position.
camadas=$(awk '
  /^## / { dentro = ($0 == "## Layout") ; next }
  dentro && match($0, /^[0-9]+\. `[A-Za-z0-9_]+\/`/) {
    s = substr($0, RSTART, RLENGTH); sub(/^[0-9]+\. `/, "", s); sub(/\/`$/, "", s)
    print ++n, s
  }' README.md)
if [ -z "$camadas" ]; then
  echo "verifica_camadas: README.md has no numbered layer list in its Layout section" >&2
  exit 1
fi

falhas=0
pastas=$(sed -n 's/^set(KOVRENA_FOLDERS \(.*\))$/\1/p' CMakeLists.txt)
for p in $pastas; do
  if ! grep -qx "[0-9]* $p" <<<"$camadas"; then
    echo "verifica_camadas: product folder $p/ has no layer in README.md's Layout section" >&2
    falhas=1
  fi
done

# Every quoted include of the product folders: "file:line:path".
mapfile -t arquivos < <(for p in $pastas; do [ -d "$p" ] && find "$p" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \); done | sort)
if [ ${#arquivos[@]} -gt 0 ]; then
  violacoes=$(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "${arquivos[@]}" |
    awk -v camadas="$camadas" '
      BEGIN { n = split(camadas, l, "\n"); for (i = 1; i <= n; i++) { split(l[i], c, " "); nivel[c[2]] = c[1] } }
      {
        arq = $0; sub(/:.*/, "", arq)
        resto = substr($0, length(arq) + 2); lin = resto; sub(/:.*/, "", lin)
        inc = resto; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
        de = arq; sub(/\/.*/, "", de)
        if (index(inc, "/") == 0) next          # beside the file: same folder
        para = inc; sub(/\/.*/, "", para)
        if (!(para in nivel) || !(de in nivel)) next
        if (nivel[para] > nivel[de])
          printf "%s:%s: includes \"%s\": %s/ (layer %d) is above %s/ (layer %d)\n", arq, lin, inc, para, nivel[para], de, nivel[de]
      }')
  if [ -n "$violacoes" ]; then
    echo "$violacoes" >&2
    echo "verifica_camadas: $(wc -l <<<"$violacoes") include(s) run against the order in README.md's Layout section" >&2
    falhas=1
  fi
fi

if [ $falhas -eq 0 ]; then
  echo "verifica_camadas: ${#arquivos[@]} files, every include follows the layer order ($(awk '{printf "%s%s", (NR > 1 ? " < " : ""), $2}' <<<"$camadas"))"
fi
exit $falhas
