#include "ledger/liquidacao.h"

#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/arquivos.h"
#include "foundation/log.h"
#include "ledger/caixa_saida.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/marca_envio.h"
#include "ledger/processo.h"

bool donoAusente(const std::string& dono, std::map<std::string, bool>& vistos) {
    if (dono.empty()) return true;
    auto it = vistos.find(dono);
    if (it != vistos.end()) return it->second;
    return vistos[dono] = identidadeAusente(dono);
}

namespace {

// What became of one row: settled, left for a later pass, or the pass stops
// (the service gave no answer).
enum class Desfecho { LIQUIDADA, MANTIDA, PARA };

// A gone owner's row whose document may be at the service, settled by the
// answer of its kind's query.
Desfecho liquidaPelaConsulta(LinhaLivro& l, const TratamentoLivro& t, const std::string& raiz,
                             const DestinoLiquidacao& destino) {
    SituacaoChave s;
    if (l.chaveConsulta.empty()) {
        s.resultado = SituacaoChave::DESCONHECIDA;
    } else {
        s = t.consulta(destino.contexto, l);
        if (s.resultado == SituacaoChave::FALHOU) return Desfecho::PARA;
    }
    if ((l.estado == LIVRO_ABANDONADO || l.documento.empty()) && s.resultado != SituacaoChave::CONHECIDA) {
        // Substituted or discarded (or nothing left to send): never sent
        // again. Never received, its number is voided; any other answer
        // leaves it for the next query.
        if (s.resultado == SituacaoChave::INDEFINIDA) return Desfecho::MANTIDA;
        if (!t.inutiliza(destino.contexto, raiz, l)) return Desfecho::MANTIDA;
        Logger.loga(Log::APP, Log::INFO, 2, "resolveRegistrosEnvio - %s abandonado e nao recebido: inutilizar",
                    l.chaveConsulta.c_str());
        livroApaga(l.id, l.dono);
    } else if (s.resultado == SituacaoChave::CONHECIDA) {
        Logger.loga(Log::APP, Log::INFO, 2, "resolveRegistrosEnvio - %s conhecido do servico (%d)",
                    l.chaveConsulta.c_str(), s.status);
        // Its reply is kept, whole and synced, before the row goes: the
        // host that should have had it is gone.
        std::string guardado;
        if (!guardaAutorizado(raiz, l.chaveConsulta + ".xml", s.recibo, &guardado)) {
            Logger.loga(Log::APP, Log::ERRO, 0, "resolveRegistrosEnvio - falha ao guardar o retorno de %s",
                        l.chaveConsulta.c_str());
            return Desfecho::MANTIDA;
        }
        if (destino.anexaResultado) destino.anexaResultado(s.status, s.recibo, raiz, guardado);
        // A copy a cut-short move into the pending folder left is not
        // sent again.
        apagaArquivoPendente(raiz, l.chaveConsulta + ".xml");
        livroApaga(l.id, l.dono);
    } else {
        // Never received (217): the resend sends it. Any other answer
        // says nothing: it waits in the pending folder, marked as sent,
        // for the next query.
        const bool indefinida = s.resultado == SituacaoChave::INDEFINIDA;
        Logger.loga(Log::APP, Log::INFO, 2, "resolveRegistrosEnvio - %s %s", l.chaveConsulta.c_str(),
                    indefinida ? "com situacao indefinida, para nova consulta" : "para reenvio");
        if (!passaParaPendentes(raiz, l, indefinida)) return Desfecho::MANTIDA;
    }
    return Desfecho::LIQUIDADA;
}

// One gone owner's row (or a lost number) of a kind with a treatment.
Desfecho liquidaLinha(LinhaLivro& l, const TratamentoLivro& t, const std::string& raiz,
                      const DestinoLiquidacao& destino) {
    // A row written under a store the installation no longer uses (the
    // base folder changed since) is settled into the one in force: no
    // pass reads the old one any more.
    const std::string raizLinha = raiz.empty() ? l.pasta : raiz;
    if (!l.pasta.empty() && !raiz.empty() && pastaNormal(l.pasta) != pastaNormal(raiz))
        Logger.loga(Log::APP, Log::INFO, 2, "resolveRegistrosEnvio - numero %lld gravado em %s resolvido em %s",
                    l.numero, l.pasta.c_str(), raiz.c_str());
    if (l.estado == LIVRO_RESERVADO || l.estado == LIVRO_PERDIDO) {
        // A number that never reached a built document: voided.
        return t.inutiliza(destino.contexto, raizLinha, l) && livroApaga(l.id, l.dono) ? Desfecho::LIQUIDADA
                                                                                       : Desfecho::MANTIDA;
    }
    // It may still be in processing at the service: a query now could
    // read "never received" for a document about to be authorised.
    if (destino.emProcessamento && destino.emProcessamento(l.envioMs)) return Desfecho::MANTIDA;
    // The stored input this document was numbered from goes first: the
    // row now stands for the sale.
    if (!l.origem.empty() && destino.tiraOrigem) destino.tiraOrigem(l.origem);
    return liquidaPelaConsulta(l, t, raizLinha, destino);
}

// Owners found gone whose rows are all settled are forgotten; what the rows
// left stand for goes into emVoo.
void esqueceDonosLiquidados(std::map<std::string, bool>& donos, RegistrosEmVoo* emVoo) {
    std::vector<LinhaLivro> restantes;
    if (!livroLista(&restantes, false)) return;
    std::set<std::string> comLinhas;
    for (const LinhaLivro& l : restantes) {
        comLinhas.insert(l.dono);
        if (!emVoo) continue;
        if (!l.origem.empty()) emVoo->origens.insert(l.origem);
        // A gone owner's document may be at the service: a copy of it
        // in the store (a move cut short before its mark) waits for the
        // query, never sent blind.
        if (l.arquivo.empty() && !l.chaveConsulta.empty() && donoAusente(l.dono, donos))
            emVoo->chaves.insert(l.chaveConsulta);
    }
    for (const auto& d : donos)
        if (d.second && !d.first.empty() && !comLinhas.count(d.first)) esqueceIdentidade(d.first);
}

}  // namespace

int liquidaOrfaos(const std::string& raiz, const DestinoLiquidacao& destino, RegistrosEmVoo* emVoo) {
    std::vector<LinhaLivro> linhas;
    if (!livroLista(&linhas, true)) return 0;
    std::map<std::string, bool> donos;
    int resolvidos = 0;
    for (LinhaLivro& l : linhas) {
        // A resend mark is the pending store's; a live owner's row is its
        // own; an unknown device sale or RPS is asked for by its own road.
        if (!l.arquivo.empty() || livroResolvidoAParte(l.tipo) || !donoAusente(l.dono, donos)) continue;
        TratamentoLivro t;
        if (!tratamentoLivro(l.tipo, &t) || !t.consulta || !t.inutiliza) {
            Logger.loga(Log::APP, Log::ERRO, 0, "resolveRegistrosEnvio - numero %lld de tipo %d sem tratamento: mantido",
                        l.numero, l.tipo);
            continue;
        }
        const Desfecho d = liquidaLinha(l, t, raiz, destino);
        if (d == Desfecho::PARA) break;
        if (d == Desfecho::LIQUIDADA) resolvidos++;
    }
    esqueceDonosLiquidados(donos, emVoo);
    return resolvidos;
}

bool abandonaRegistro(long long id) {
    // Its own recorded row; one abandoned already (a discard after a
    // contingency decision) stays so.
    LinhaLivro l;
    bool achou = false;
    const std::string dono = identidadeProcesso();
    return id > 0 && (livroEstado(id, LIVRO_GRAVADO, LIVRO_ABANDONADO, dono, true) ||
                      (livroBusca(id, &l, &achou) && achou && l.dono == dono && l.arquivo.empty() &&
                       l.estado == LIVRO_ABANDONADO));
}

bool inutilizaRegistro(long long id, const std::string& raiz, LinhaLivro* linha) {
    // The row as recorded: a DE's carries the event that voids its number.
    LinhaLivro gravada;
    bool achou = false;
    if (livroBusca(id, &gravada, &achou) && achou) *linha = gravada;
    TratamentoLivro t;
    if (!tratamentoLivro(linha->tipo, &t) || !t.inutiliza || !t.inutiliza(nullptr, raiz, *linha)) return false;
    livroApaga(id, identidadeProcesso());
    return true;
}

namespace {
// NUMERO of a settled file's mark: no reply's status, so it never meets a
// kept reply of the same content.
const long long NUMERO_LIQUIDADO = -1;

// This process's row of a stored file's content (LIVRO_RETORNO).
LinhaLivro linhaRetorno(const std::string& raiz, const std::string& nome, const std::string& hash, long long numero,
                        const std::string& recibo) {
    LinhaLivro l;
    l.chaveSerie = "RETORNO_" + hash;
    l.numero = numero;
    l.tipo = LIVRO_RETORNO;
    l.estado = LIVRO_ENVIADO;
    l.dono = identidadeProcesso();
    l.documento = recibo;
    l.parametros = nome;
    l.pasta = pastaNormal(raiz);
    l.hash = hash;
    return l;
}
}  // namespace

bool guardaRetorno(const std::string& raiz, const std::string& nome, const std::string& hash, int status,
                   const std::string& recibo, long long* id) {
    if (hash.empty() || nome.empty()) return false;
    LinhaLivro l = linhaRetorno(raiz, nome, hash, status, recibo);
    if (!livroGuardaRetorno(l)) return false;
    *id = l.id;
    return true;
}

bool marcaArquivoLiquidado(const std::string& caminho, const std::string& hash) {
    const size_t barra = caminho.find_last_of('/');
    if (hash.empty() || barra == std::string::npos || barra + 1 >= caminho.size()) return false;
    LinhaLivro l = linhaRetorno(caminho.substr(0, barra), caminho.substr(barra + 1), hash, NUMERO_LIQUIDADO, "");
    if (livroGuardaRetorno(l)) return true;
    // Marked by an earlier failure already.
    bool achou = false;
    LinhaLivro existente;
    return livroBuscaNumero(l.chaveSerie, NUMERO_LIQUIDADO, &existente, &achou) && achou;
}

bool hashesDosRetornos(std::set<std::string>* hashes) {
    hashes->clear();
    std::vector<LinhaLivro> linhas;
    if (!livroListaTipo(LIVRO_RETORNO, &linhas)) return false;
    for (const LinhaLivro& l : linhas) hashes->insert(l.hash);
    return true;
}

namespace {
bool mesmoTexto(const std::string& caminho, const std::string& texto) {
    size_t n = 0;
    char* lido = leArquivoRegular(caminho, &n);
    const bool igual = lido && std::string(lido, n) == texto;
    free(lido);
    return igual;
}
}  // namespace

int liquidaRetornos(const std::string& raiz, const std::set<std::string>& naLoja) {
    std::vector<LinhaLivro> linhas;
    if (raiz.empty() || !livroListaTipo(LIVRO_RETORNO, &linhas)) return 0;
    std::map<std::string, bool> donos;
    int levados = 0;
    for (const LinhaLivro& l : linhas) {
        if (l.numero == NUMERO_LIQUIDADO) {
            // Its reply was told when it was settled: the mark only keeps
            // the file from leaving again, and goes with it.
            if (!naLoja.count(l.hash)) livroApaga(l.id, l.dono);
            continue;
        }
        // A live owner's reply goes with that owner's reply.
        if (naLoja.count(l.hash) || !donoAusente(l.dono, donos)) continue;
        // A copy of another text under that name is another document's:
        // this one takes a name of its own.
        std::string caminho;
        bool novo = false;
        bool guardado = false;
        for (const std::string& nome : {l.parametros, std::to_string(l.id) + "_" + l.parametros}) {
            if (!guardaAutorizado(raiz, nome, l.documento, &caminho, &novo)) break;
            if ((guardado = novo || mesmoTexto(caminho, l.documento))) break;
        }
        if (!guardado) {
            Logger.loga(Log::APP, Log::ERRO, 0, "levaRetornosParaCaixa - caixa de saida de %s sem escrita: retorno %lld "
                        "mantido no livro", raiz.c_str(), l.id);
            continue;
        }
        if (!livroApaga(l.id, l.dono)) {
            // Another process took it first (into its own outbox): one copy
            // is told, not two.
            if (novo) apagaArquivoPendente(pastaAutorizados(raiz), caminho.substr(caminho.find_last_of('/') + 1));
            continue;
        }
        Logger.loga(Log::APP, Log::INFO, 2, "levaRetornosParaCaixa - retorno %lld guardado em %s", l.id, caminho.c_str());
        levados++;
    }
    return levados;
}
