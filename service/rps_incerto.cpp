#include "service/rps_incerto.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents/documento_geral.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"
#include "service/documento_generico.h"

const char* const PASTA_RPS_INCERTOS = "NFSeIncerta";

namespace {

// Longest file read back (an RPS is far smaller).
const size_t MAXIMO_RPS = 8u * 1024u * 1024u;

std::string valor(DocumentoXML* x, const char* caminho) {
    char* v = x ? x->xpath("%s", caminho) : nullptr;
    return v ? std::string(v) : std::string();
}

// A whole non-negative number below 2^32, blanks around it allowed (as the
// query takes the RPS number); "" otherwise.
std::string numero(const std::string& t) {
    size_t i = 0, f = t.size();
    while (i < f && isspace((unsigned char)t[i])) i++;
    while (f > i && isspace((unsigned char)t[f - 1])) f--;
    if (i == f || f - i > 10) return std::string();
    unsigned long long v = 0;
    for (size_t k = i; k < f; k++) {
        if (t[k] < '0' || t[k] > '9') return std::string();
        v = v * 10 + (unsigned long long)(t[k] - '0');
    }
    if (v == 0 || v > 0xFFFFFFFFull) return std::string();
    return std::to_string(v);
}

// Its hash (of the fields joined by new lines) in the characters a name takes.
std::string hashNome(const std::string& chave) {
    char* h = hashConteudoPendente(chave.c_str());
    if (!h) return std::string();
    std::string r;
    for (const char* p = h; *p; p++) {
        if (*p == '=') break;
        r += *p == '+' ? '-' : *p == '/' ? '_' : *p;
    }
    free(h);
    return r;
}

// The kept RPS's name: "NFSE_<hash of issuer, environment, series>_<number>"
// (the series is free text); its ledger row is CHAVE_SERIE up to the last
// '_', NUMERO the number.
std::string nome(const std::string& cnpj, const std::string& ambiente, const std::string& serie,
                 const std::string& numeroRPS) {
    if (numeroRPS.empty()) return std::string();
    const std::string h = hashNome(cnpj + "\n" + ambiente + "\n" + serie);
    return h.empty() ? std::string() : "NFSE_" + h + "_" + numeroRPS;
}

bool separa(const std::string& nome, std::string* chaveSerie, long long* numeroRPS) {
    const size_t u = nome.find_last_of('_');
    if (nome.compare(0, 5, "NFSE_") != 0 || u == std::string::npos || u < 5) return false;
    const std::string n = numero(nome.substr(u + 1));
    if (n.empty() || n != nome.substr(u + 1)) return false;
    *chaveSerie = nome.substr(0, u);
    *numeroRPS = atoll(n.c_str());
    return true;
}

// The file name an older release gave the same RPS in the folder.
std::string nomeAntigo(const std::string& cnpj, const std::string& ambiente, const std::string& serie,
                       const std::string& numeroRPS) {
    if (numeroRPS.empty()) return std::string();
    const std::string h = hashNome(cnpj + "\n" + ambiente + "\n" + serie + "\n" + numeroRPS);
    return h.empty() ? std::string() : "RPS_" + h + ".xml";
}

// A kept text read back as an NFS-e, with the name it is kept under
// (*nomeNovo, *nomeVelho: the older release's file name); NULL when it is
// not one.
DocumentoGeral* leRPS(const char* texto, size_t tamanho, std::string* nomeNovo, std::string* nomeVelho) {
    DocumentoGeral* d = nullptr;
    if (texto && tamanho <= MAXIMO_RPS && strlen(texto) == tamanho) {
        DocumentoGenerico fabrica;
        std::string copia(texto, tamanho);
        d = fabrica.novoDocumento(&copia[0]);
    }
    if (d && d->tipo() != DOC_NFSE) {
        delete d;
        return nullptr;
    }
    DocumentoXML* x = d ? d->docXML() : nullptr;
    std::string ambiente = valor(x, "//RPS/tpAmb").substr(0, 1);
    if (ambiente.empty()) ambiente = "0";
    const std::string cnpj = valor(x, "//Prestador/CNPJ_prest"), serie = valor(x, "//RPS/RPSSerie"),
                      n = numero(valor(x, "//RPS/RPSNumero"));
    if (nomeNovo) *nomeNovo = nome(cnpj, ambiente, serie, n);
    if (nomeVelho) *nomeVelho = nomeAntigo(cnpj, ambiente, serie, n);
    return d;
}

// Writes the RPS's row durably (replacing an older text of the same RPS).
bool guarda(const std::string& nomeRPS, const char* rps, int estado = LIVRO_INCERTO, long long* id = nullptr) {
    LinhaLivro l;
    if (!separa(nomeRPS, &l.chaveSerie, &l.numero)) return false;
    DocumentoXML x(rps);
    l.tipo = LIVRO_NFSE;
    l.emissor = valor(&x, "//Prestador/CNPJ_prest");
    l.ambiente = atoi(valor(&x, "//RPS/tpAmb").substr(0, 1).c_str());
    l.serie = valor(&x, "//RPS/RPSSerie");
    l.estado = estado;
    l.dono = identidadeProcesso();
    l.documento = rps;
    if (!livroGuardaPendente(l, true)) return false;
    if (id) *id = l.id;
    return true;
}

// Files the older release kept in the folder go into the ledger once: only
// an RPS under its own name.
void carregaRPSAntigos() {
    carregaArquivosAntigos(pastaRPSIncertos(), "RPS_", [](const std::string& arquivo, const char* texto, size_t tamanho) {
        std::string novo, velho;
        std::unique_ptr<DocumentoGeral> d(leRPS(texto, tamanho, &novo, &velho));
        return d && velho == arquivo && guarda(novo, texto);
    });
}

// The row kept under the name; false when none (or the ledger unreadable).
bool busca(const std::string& nomeRPS, LinhaLivro* l) {
    std::string chaveSerie;
    long long n = 0;
    bool achou = false;
    carregaRPSAntigos();
    return separa(nomeRPS, &chaveSerie, &n) && livroBuscaNumero(chaveSerie, n, l, &achou) && achou &&
           l->tipo == LIVRO_NFSE;
}

}  // namespace

std::string pastaRPSIncertos() {
    return pastaNaBase(PASTA_RPS_INCERTOS);
}

std::string nomeRPSIncerto(DocumentoXML* consulta) {
    if (valor(consulta, "/Consulta/ModeloDocumento") != "NFSe") return std::string();
    const std::string ambiente = valor(consulta, "/Consulta/tpAmb");
    return nome(valor(consulta, "/Consulta/CnpjEmissor"), ambiente.empty() ? "0" : ambiente,
                valor(consulta, "/Consulta/Serie"), numero(valor(consulta, "/Consulta/NumeroInicial")));
}

bool guardaRPSIncerto(const std::string& nomeRPS, const char* rps) {
    if (nomeRPS.empty() || !rps) return false;
    carregaRPSAntigos();
    const bool ok = guarda(nomeRPS, rps);
    if (!ok)
        Logger.loga(Log::APP, Log::ERRO, 0, "guardaRPSIncerto - RPS %s nao gravado no livro de numeros", nomeRPS.c_str());
    return ok;
}

bool registraRPSEmEnvio(const std::string& nomeRPS, const char* rps, std::string* registro) {
    if (nomeRPS.empty() || !rps) return false;
    carregaRPSAntigos();
    long long id = 0;
    const bool ok = guarda(nomeRPS, rps, LIVRO_ENVIADO, &id);
    if (ok && registro) *registro = std::to_string(id);
    if (!ok)
        Logger.loga(Log::APP, Log::ERRO, 0, "registraRPSEmEnvio - RPS %s nao gravado no livro de numeros",
                    nomeRPS.c_str());
    return ok;
}

void recuperaRPSInterrompidos(const std::function<bool(DocumentoGeral* consulta)>& guardaConsulta) {
    std::vector<LinhaLivro> linhas;
    if (!livroListaTipo(LIVRO_NFSE, &linhas)) return;
    for (const LinhaLivro& l : linhas) {
        if (l.estado != LIVRO_ENVIADO || l.dono.empty() || !identidadeAusente(l.dono)) continue;
        std::string nomeRPS;
        std::unique_ptr<DocumentoGeral> rps(leRPS(l.documento.c_str(), l.documento.size(), &nomeRPS, nullptr));
        DocumentoGeral* consulta = rps ? rps->pendente() : nullptr;   // the RPS's own
        if (!consulta || nomeRPSIncerto(consulta->docXML()) != nomeRPS) {
            Logger.loga(Log::APP, Log::ERRO, 0, "recuperaRPSInterrompidos - registro %lld sem RPS legivel", l.id);
            continue;
        }
        // The query first: a row marked before its query is kept would
        // wait for a query nobody makes.
        if (guardaConsulta(consulta) && livroEstado(l.id, LIVRO_ENVIADO, LIVRO_INCERTO, l.dono, true))
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "recuperaRPSInterrompidos - RPS %s de um processo encerrado no envio: pendente para consulta",
                        nomeRPS.c_str());
    }
}

DocumentoGeral* leRPSIncerto(const std::string& nomeRPS) {
    LinhaLivro l;
    if (nomeRPS.empty() || !busca(nomeRPS, &l)) return nullptr;
    std::string guardado;
    DocumentoGeral* d = leRPS(l.documento.c_str(), l.documento.size(), &guardado, nullptr);
    // Only the RPS that query asks for: another text under its name is
    // never sent in its place.
    if (!d || guardado != nomeRPS) {
        Logger.loga(Log::APP, Log::ERRO, 0, "leRPSIncerto - registro %lld sem o RPS da consulta", l.id);
        delete d;
        return nullptr;
    }
    d->origemPendente();
    return d;
}

void apagaRPSIncerto(const std::string& nomeRPS) {
    LinhaLivro l;
    if (!nomeRPS.empty() && busca(nomeRPS, &l)) livroApaga(l.id, l.dono);
}

ReciboConsultaRPS reciboDaConsultaRPS(DocumentoXML* consulta, const char* recibo) {
    const char* t = recibo ? recibo : "";
    while (isspace((unsigned char)*t)) t++;
    if (!*t) return RECIBO_RPS_NADA;
    DocumentoXML r(t);
    if (!r.docXML()) return RECIBO_RPS_OUTRO;
    if (!r.xpathNodo("//Documento")) return RECIBO_RPS_NADA;
    const std::string modelo = valor(&r, "//Documento/DocModelo"), doRecibo = valor(&r, "//Documento/DocNumero");
    if (modelo != "NFSE" || doRecibo.empty()) return RECIBO_RPS_OUTRO;
    const std::string pedido = numero(valor(consulta, "/Consulta/NumeroInicial"));
    if (pedido.empty() || numero(doRecibo) != pedido) return RECIBO_RPS_OUTRO;
    const std::string serieRecibo = numero(valor(&r, "//Documento/DocSerie")),
                      seriePedida = numero(valor(consulta, "/Consulta/Serie"));
    if (!serieRecibo.empty() && !seriePedida.empty() && serieRecibo != seriePedida) return RECIBO_RPS_OUTRO;
    return RECIBO_RPS_NOMEIA;
}
