#include "service/rps_incerto.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>


#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "documents/leitura_resposta.h"
#include "documents/recibo_rps.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "ledger/registros_incertos.h"
#include "service/documento_generico.h"

const char* const PASTA_RPS_INCERTOS = "NFSeIncerta";

namespace {

// The code of an NFS-e issued (its receipt's situation).
const int NFSE_GERADA = 100;

// Longest file read back (an RPS is far smaller).
const size_t MAXIMO_RPS = 8u * 1024u * 1024u;

std::string valor(DocumentoXML* x, const char* caminho) {
    char* v = x ? x->xpath("%s", caminho) : nullptr;
    return v ? std::string(v) : std::string();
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
    const std::string n = numeroRPSNormal(nome.substr(u + 1));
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
                      n = numeroRPSNormal(valor(x, "//RPS/RPSNumero"));
    if (nomeNovo) *nomeNovo = nome(cnpj, ambiente, serie, n);
    if (nomeVelho) *nomeVelho = nomeAntigo(cnpj, ambiente, serie, n);
    return d;
}

// Writes the RPS's row durably (replacing an older text of the same RPS
// unless novo: then *existente tells a row was there already).
bool guarda(const std::string& nomeRPS, const char* rps, int estado = LIVRO_INCERTO, long long* id = nullptr,
            bool novo = false, bool* existente = nullptr) {
    LinhaLivro l;
    if (!separa(nomeRPS, &l.chaveSerie, &l.numero)) return false;
    DocumentoXML x(rps);
    l.tipo = LIVRO_NFSE;
    l.emissor = valor(&x, "//Prestador/CNPJ_prest");
    l.ambiente = atoi(valor(&x, "//RPS/tpAmb").substr(0, 1).c_str());
    l.serie = valor(&x, "//RPS/RPSSerie");
    l.estado = estado;
    l.documento = rps;
    if (!gravaIncerto(l, !novo, existente)) return false;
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
bool buscaQualquer(const std::string& nomeRPS, LinhaLivro* l) {
    std::string chaveSerie;
    long long n = 0;
    carregaRPSAntigos();
    return separa(nomeRPS, &chaveSerie, &n) && buscaIncerto(LIVRO_NFSE, chaveSerie, n, l);
}

// The row of an RPS whose outcome is not settled yet.
bool busca(const std::string& nomeRPS, LinhaLivro* l) {
    return buscaQualquer(nomeRPS, l) && l->estado != LIVRO_RESOLVIDO;
}

}  // namespace

std::string pastaRPSIncertos() {
    return pastaNaBase(PASTA_RPS_INCERTOS);
}

std::string nomeRPSIncerto(DocumentoXML* consulta) {
    if (valor(consulta, "/Consulta/ModeloDocumento") != "NFSe") return std::string();
    const std::string ambiente = valor(consulta, "/Consulta/tpAmb");
    return nome(valor(consulta, "/Consulta/CnpjEmissor"), ambiente.empty() ? "0" : ambiente,
                valor(consulta, "/Consulta/Serie"), numeroRPSNormal(valor(consulta, "/Consulta/NumeroInicial")));
}

bool guardaRPSIncerto(const std::string& nomeRPS, const char* rps) {
    if (nomeRPS.empty() || !rps) return false;
    carregaRPSAntigos();
    const bool ok = guarda(nomeRPS, rps);
    if (!ok)
        Logger.loga(Log::APP, Log::ERRO, 0, "guardaRPSIncerto - RPS %s nao gravado no livro de numeros", nomeRPS.c_str());
    return ok;
}

bool registraRPSEmEnvio(const std::string& nomeRPS, const char* rps, std::string* registro, bool* conhecido) {
    if (conhecido) *conhecido = false;
    if (nomeRPS.empty() || !rps) return false;
    carregaRPSAntigos();
    long long id = 0;
    bool existente = false;
    const bool ok = guarda(nomeRPS, rps, LIVRO_ENVIADO, &id, true, &existente);
    if (ok && registro) *registro = std::to_string(id);
    if (conhecido) *conhecido = existente;
    if (existente)
        Logger.loga(Log::APP, Log::ERRO, 0, "registraRPSEmEnvio - RPS %s ja registrado no livro de numeros: nao enviado",
                    nomeRPS.c_str());
    else if (!ok)
        Logger.loga(Log::APP, Log::ERRO, 0, "registraRPSEmEnvio - RPS %s nao gravado no livro de numeros",
                    nomeRPS.c_str());
    return ok;
}

RPSConhecido rpsConhecido(const std::string& nomeRPS) {
    RPSConhecido r;
    LinhaLivro l;
    if (nomeRPS.empty() || !buscaQualquer(nomeRPS, &l)) return r;
    r.situacao = l.estado == LIVRO_RESOLVIDO ? RPSConhecido::RESOLVIDA : RPSConhecido::DESCONHECIDA;
    if (r.situacao == RPSConhecido::RESOLVIDA) r.recibo = l.documento;
    return r;
}

bool rpsEmProcessamento(const std::string& nomeRPS) {
    LinhaLivro l;
    return !nomeRPS.empty() && busca(nomeRPS, &l) && emProcessamento(l.envioMs);
}

void concluiRPSIncerto(const std::string& nomeRPS, int codigo, const char* recibo) {
    LinhaLivro l;
    if (nomeRPS.empty() || !busca(nomeRPS, &l)) return;
    if (codigo != NFSE_GERADA || !recibo || !*recibo) {
        apagaIncerto(l);
        return;
    }
    if (!resolveIncerto(l, recibo))
        Logger.loga(Log::APP, Log::ERRO, 0, "concluiRPSIncerto - RPS %s: NFS-e nao guardada no livro de numeros",
                    nomeRPS.c_str());
}

bool resolveRPSEmitido(const std::string& nomeRPS, int codigo, const char* recibo) {
    LinhaLivro l;
    if (codigo != NFSE_GERADA || !recibo || !*recibo || nomeRPS.empty() || !busca(nomeRPS, &l)) return false;
    if (resolveIncerto(l, recibo)) return true;
    Logger.loga(Log::APP, Log::ERRO, 0, "resolveRPSEmitido - RPS %s: NFS-e nao guardada no livro de numeros",
                nomeRPS.c_str());
    return false;
}

void rpsJaEnviado(DocumentoGeral* rps) {
    RespostaLida nenhuma;
    nenhuma.lida = false;
    const Desfecho desf = desfecho(Estrada::ENVIO_RPS, nenhuma);
    rps->configuraErro(desf.codigo, desf.texto.c_str());
}

ItemRetorno* respostaRPSConhecido(DocumentoGeral* rps) {
    DocumentoGeral* consulta = rps ? rps->pendente() : nullptr;   // the RPS's own
    const std::string nomeRPS = consulta ? nomeRPSIncerto(consulta->docXML()) : std::string();
    const RPSConhecido c = rpsConhecido(nomeRPS);
    if (c.situacao == RPSConhecido::NENHUMA) return nullptr;
    if (c.situacao == RPSConhecido::RESOLVIDA) {
        std::string texto = c.recibo;
        DocumentoRecibo* recibo = new DocumentoRecibo();
        recibo->carregaDados(&texto[0]);
        DocumentoXML* x = recibo->docXML();
        const char* codigo = x ? x->xpath("//Situacao/SitCodigo") : nullptr;
        const int status = codigo ? atoi(codigo) : NFSE_GERADA;
        const char* descricao = x ? x->xpath("//Situacao/SitDescricao") : nullptr;
        const std::string mensagem = descricao ? descricao : "";
        Logger.loga(Log::APP, Log::INFO, 2, "respostaRPSConhecido - RPS %s ja emitido: devolvida a NFS-e conhecida",
                    nomeRPS.c_str());
        recibo->copiaParametros(rps);
        return new ItemRetorno(recibo, status, mensagem.c_str());
    }
    Logger.loga(Log::APP, Log::ERRO, 0, "respostaRPSConhecido - RPS %s ja enviado, situacao desconhecida: nao enviado",
                nomeRPS.c_str());
    rpsJaEnviado(rps);
    return new ItemRetorno(rps->reciboErro(), rps->codigoErro(), rps->mensagemErro());
}

void recuperaRPSInterrompidos(const std::function<bool(DocumentoGeral* consulta)>& guardaConsulta) {
    std::string nomeRPS;
    auto guarda = [&](const LinhaLivro& l) {
        std::unique_ptr<DocumentoGeral> rps(leRPS(l.documento.c_str(), l.documento.size(), &nomeRPS, nullptr));
        DocumentoGeral* consulta = rps ? rps->pendente() : nullptr;   // the RPS's own
        if (!consulta || nomeRPSIncerto(consulta->docXML()) != nomeRPS) {
            Logger.loga(Log::APP, Log::ERRO, 0, "recuperaRPSInterrompidos - registro %lld sem RPS legivel", l.id);
            return false;
        }
        return guardaConsulta(consulta);
    };
    retomaIncertos(LIVRO_NFSE, guarda, [&](const LinhaLivro&) {
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "recuperaRPSInterrompidos - RPS %s de um processo encerrado no envio: pendente para consulta",
                    nomeRPS.c_str());
    });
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
    if (!nomeRPS.empty() && busca(nomeRPS, &l)) apagaIncerto(l);
}

ReciboConsultaRPS reciboDaConsultaRPS(DocumentoXML* consulta, const char* recibo) {
    const char* t = recibo ? recibo : "";
    while (isspace((unsigned char)*t)) t++;
    if (!*t) return RECIBO_RPS_NADA;
    DocumentoXML r(t);
    if (!r.docXML()) return RECIBO_RPS_OUTRO;
    if (!r.xpathNodo("//Documento")) return RECIBO_RPS_NADA;
    // Asked for by number, only an NFS-e receipt that says its RPS answers.
    if (valor(&r, "//Documento/DocModelo") != "NFSE") return RECIBO_RPS_OUTRO;
    return reciboNomeiaRPS(&r, valor(consulta, "/Consulta/NumeroInicial"), valor(consulta, "/Consulta/Serie")) ==
                   Nomeia::ESTE
               ? RECIBO_RPS_NOMEIA
               : RECIBO_RPS_OUTRO;
}
