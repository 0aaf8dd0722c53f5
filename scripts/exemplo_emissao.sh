#!/usr/bin/env bash
# The main job in one command, right after scripts/bootstrap.sh: starts the
# loopback stand-in of the cloud service, emits the sample NFC-e through the
# built library (authorised: SitCodigo 100) and copies its PDF receipt to the
# current folder, stops the stand-in and emits again (offline contingency:
# SitCodigo 108, kept pending), starts the stand-in again and sends what was
# kept (SitCodigo 100). It stops what it started and exits non-zero when a
# step does not give what it says.
#
#   scripts/exemplo_emissao.sh [-B build folder] [-b library]
#
# Run it as root: the library keeps its databases in /usr/bin/KovrenaFW/.
# -b loads another library (the test variant takes its application
# directory from KOVRENA_TESTE_DIRETORIO_APP, and then root is not needed).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
biblioteca=""

uso() {
  echo "uso: $0 [-B pasta do build] [-b biblioteca]" >&2
  exit 2
}
while getopts "B:b:h" opcao; do
  case "$opcao" in
    B) build=$OPTARG ;;
    b) biblioteca=$OPTARG ;;
    *) uso ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || uso

emite="$build/examples/kovrena_emite_nfce"
servico="$build/tests/standins/kovrena_servico_nuvem"
for programa in "$emite" "$servico"; do
  if [ ! -x "$programa" ]; then
    echo "falta $programa: rode scripts/bootstrap.sh antes" >&2
    exit 2
  fi
done
if [ -z "$biblioteca" ] && [ "$(id -u)" -ne 0 ]; then
  echo "rode como root (com sudo se voce nao for root): a biblioteca guarda seus bancos em /usr/bin/KovrenaFW/" >&2
  exit 2
fi
opcoes=()
if [ -n "$biblioteca" ]; then opcoes=(-b "$biblioteca"); fi

trabalho=$(mktemp -d "${TMPDIR:-/tmp}/kovrena-exemplo-XXXXXX")
pasta_servico="$trabalho/servico"
configuracao="$pasta_servico/kovrena.conf"
pid_servico=""

para_servico() {
  if [ -n "$pid_servico" ]; then
    kill -TERM "$pid_servico" 2>/dev/null || true
    wait "$pid_servico" 2>/dev/null || true
    pid_servico=""
  fi
}
encerra() {
  para_servico
  rm -rf -- "$trabalho"
}
trap encerra EXIT
trap 'exit 130' INT TERM

falha() {
  echo "FALHOU: $1" >&2
  if [ -n "${2:-}" ] && [ -f "$2" ]; then
    echo "--- saida:" >&2
    cat -- "$2" >&2
  fi
  exit 1
}

# Starts the stand-in and waits for the settings it writes (its address and
# authority change at each start).
inicia_servico() {
  rm -f -- "$configuracao"
  "$servico" -d "$pasta_servico" >"$trabalho/servico.txt" 2>&1 &
  pid_servico=$!
  for _ in $(seq 1 200); do
    [ -f "$configuracao" ] && break
    kill -0 "$pid_servico" 2>/dev/null || break
    sleep 0.1
  done
  [ -f "$configuracao" ] || falha "o servico de exemplo nao iniciou" "$trabalho/servico.txt"
  sed -n 's/^servico em /servico de exemplo em /p' "$trabalho/servico.txt"
}

# Runs the example program; shows the reply's key facts (not the whole reply)
# and fails unless every returned document has the expected SitCodigo.
passo() {
  local esperado=$1 saida=$2
  shift 2
  local rc=0
  "$emite" "${opcoes[@]}" -c "$configuracao" "$@" >"$saida" 2>&1 || rc=$?
  grep -E '^(resposta|documento|chave de acesso|recibo em PDF): ' -- "$saida" || true
  [ "$rc" -eq 0 ] || falha "o programa de exemplo terminou com $rc" "$saida"
  if grep -E '^documento: ' -- "$saida" | grep -Ev ": SitCodigo $esperado \(" >/dev/null; then
    falha "esperado SitCodigo $esperado em todos os documentos" "$saida"
  fi
}

echo "== 1/3 servico no ar: a NFC-e e autorizada (SitCodigo 100)"
inicia_servico
passo 100 "$trabalho/autorizada.txt"
pdf=$(sed -n 's/^recibo em PDF: //p' "$trabalho/autorizada.txt" | head -n 1)
if [ -z "$pdf" ] || [ ! -f "$pdf" ]; then
  falha "a NFC-e autorizada nao deixou o recibo em PDF" "$trabalho/autorizada.txt"
fi
copia="$PWD/$(basename -- "$pdf")"
cp -- "$pdf" "$copia"
chmod 644 -- "$copia"
# Under sudo the copy goes to whoever called it.
if [ -n "${SUDO_UID:-}" ] && [ -n "${SUDO_GID:-}" ]; then
  chown -- "$SUDO_UID:$SUDO_GID" "$copia" || true
fi
echo "copia do recibo: $copia"

echo "== 2/3 servico parado: a NFC-e fica em contingencia, pendente (SitCodigo 108)"
para_servico
passo 108 "$trabalho/contingencia.txt"

echo "== 3/3 servico de volta: o pendente e reenviado e autorizado (SitCodigo 100)"
inicia_servico
passo 100 "$trabalho/reenvio.txt" -r
para_servico

echo "tudo certo: autorizada, contingencia e reenvio"
