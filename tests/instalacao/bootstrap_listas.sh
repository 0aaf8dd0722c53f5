#!/bin/sh
# scripts/bootstrap.sh on a machine where every package is there but npm,
# and whose package lists were cleaned: the lists are read again before the
# install, and the install names npm. The package tools, cmake and the locale
# list are stand-ins that write what they were asked into a log.
# Usage: bootstrap_listas.sh <source folder> <work folder>
set -eu
fontes=$1
trabalho=$2
rm -rf "$trabalho"
mkdir -p "$trabalho/bin"
registro="$trabalho/chamadas"
: > "$registro"
for c in dirname grep id cat; do
  ln -s "$(command -v $c)" "$trabalho/bin/$c"
done
for c in apt-get cmake; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$c" "$registro" > "$trabalho/bin/$c"
done
printf '#!/bin/sh\necho "install ok installed"\n' > "$trabalho/bin/dpkg-query"
# Run by a user other than root, the script goes through sudo.
printf '#!/bin/sh\nexec "$@"\n' > "$trabalho/bin/sudo"
printf '#!/bin/sh\nprintf "C\\npt_BR.utf8\\nen_US.utf8\\n"\n' > "$trabalho/bin/locale"
chmod +x "$trabalho/bin/"*
bash=$(command -v bash)
if ! env -i PATH="$trabalho/bin" HOME="$trabalho" "$bash" "$fontes/scripts/bootstrap.sh" > "$trabalho/saida" 2>&1; then
  echo "bootstrap.sh falhou:"; cat "$trabalho/saida"; exit 1
fi
esperado="apt-get update -q
apt-get install -y -q --no-install-recommends npm"
obtido=$(grep '^apt-get' "$registro" || true)
if [ "$obtido" != "$esperado" ]; then
  echo "chamadas do apt-get:"; echo "$obtido"; echo "esperadas:"; echo "$esperado"; exit 1
fi
# With every package there and npm too, nothing is asked of apt-get.
printf '#!/bin/sh\nexit 0\n' > "$trabalho/bin/npm"
chmod +x "$trabalho/bin/npm"
: > "$registro"
env -i PATH="$trabalho/bin" HOME="$trabalho" "$bash" "$fontes/scripts/bootstrap.sh" > "$trabalho/saida" 2>&1
if grep -q '^apt-get' "$registro"; then
  echo "apt-get chamado sem pacote faltando:"; cat "$registro"; exit 1
fi
echo "bootstrap: listas lidas antes de instalar o npm"
