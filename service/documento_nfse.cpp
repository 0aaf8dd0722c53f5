#include "service/documento_nfse.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <libxml/entities.h>
#include <libxml/tree.h>

#include "config/chaves_configuracao.h"
#include "config/estado.h"
#include "documents/documento_recibo.h"
#include "foundation/arquivos.h"
#include "foundation/datahora.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "service/documento_consulta_kovrena.h"

namespace {

const char* const ESQUEMA_RPS = "$BASEDIR\\debug\\RecepcaoRPSEnvio.xsd";

std::string conteudo(xmlNodePtr no) {
    std::string r;
    if (!no) return r;
    xmlChar* c = xmlNodeGetContent(no);
    if (c) r = (const char*)c;
    xmlFree(c);
    return r;
}

// A non-negative whole number that fits, blanks around it allowed; false
// for anything else ("12A", "", "-5"), which must not become another number.
bool numeroRPS(const std::string& texto, unsigned long long& valor) {
    size_t i = 0, f = texto.size();
    while (i < f && isspace((unsigned char)texto[i])) i++;
    while (f > i && isspace((unsigned char)texto[f - 1])) f--;
    if (i == f) return false;
    unsigned long long v = 0;
    for (size_t k = i; k < f; k++) {
        char c = texto[k];
        if (c < '0' || c > '9') return false;
        if (v > (unsigned long long)(LLONG_MAX - (c - '0')) / 10) return false;
        v = v * 10 + (unsigned long long)(c - '0');
    }
    valor = v;
    return true;
}

unsigned long long numeroOuZero(const char* texto) {
    unsigned long long v = 0;
    return texto && numeroRPS(texto, v) ? v : 0;
}

}  // namespace

DocumentoNFSe::DocumentoNFSe() : consulta(nullptr) {
    tipoDoc = DOC_NFSE;
}

DocumentoNFSe::~DocumentoNFSe() {
    delete consulta;
}

int DocumentoNFSe::carregaDados(char* texto) {
    delete xml;
    xml = new DocumentoXML();
    xml->carregaDocumento(texto);
    if (char* amb = xml->xpath("//*[local-name()='tpAmb']")) ambienteDoc = atoi(amb);
    if (char* cnpj = xml->xpath("//*[local-name()='CNPJ_prest']")) configuraChaveEmpresa(cnpj);
    return 0;
}

int DocumentoNFSe::emite() {
    int erro = 0;
    const long autoPreenche = valorChaveNum(geral.configuracao, "AUTO_PREENCHE");
    xmlDocPtr doc = xml ? xml->docXML() : nullptr;
    if (!doc) {
        erro = 999;
    } else {
        xmlNodePtr rps = xmlProcuraElemento(xmlDocGetRootElement(doc), "RPS");
        DataHora agora = {};
        LeDataHoraRelogio(&agora);
        char texto[64];
        xmlNodePtr dEmis = rps ? xmlProcuraElemento(rps, "dEmis") : nullptr;
        if (dEmis && autoPreenche != 0) {
            snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d", agora.data.ano, agora.data.mes,
                     agora.data.dia, agora.hora.hora, agora.hora.minuto, agora.hora.segundo);
            xmlNodeSetContent(dEmis, BAD_CAST texto);
        }
        if (!estaPendente()) {
            xmlNodePtr competencia = rps ? xmlProcuraElemento(rps, "dCompetencia") : nullptr;
            if (competencia && conteudo(competencia).size() <= 9 && autoPreenche != 0) {
                snprintf(texto, sizeof texto, "%04d-%02d-%02dT00:00:00", agora.data.ano, agora.data.mes,
                         agora.data.dia);
                xmlNodeSetContent(competencia, BAD_CAST texto);
            }
            xmlNodePtr municipio = rps ? xmlProcuraElemento(rps, "cMunIncidencia") : nullptr;
            if (!rps || !xmlProcuraElemento(rps, "Servico")) erro = 999;
            else if (municipio && conteudo(municipio).empty()) erro = 999;
            for (const char* nome : {"CNPJ_prest", "RPSSerie", "RPSTipo", "tpAmb"})
                if (!erro && !xmlProcuraElemento(rps, nome)) erro = 999;
            xmlNodePtr numero = rps && !erro ? xmlProcuraElemento(rps, "RPSNumero") : nullptr;
            if (!erro && !numero) erro = 999;
            if (!erro && autoPreenche != 0) {
                unsigned long long v = 0;
                if (numeroRPS(conteudo(numero), v)) {
                    snprintf(texto, sizeof texto, "%lld", (long long)v);
                    xmlNodeSetContent(numero, BAD_CAST texto);
                } else {
                    Logger.loga(Log::APP, Log::ERRO, 2, "DocumentoNFSe::emite - RPSNumero invalido: %s",
                                conteudo(numero).c_str());
                    erro = 999;
                }
            }
        }
        xml->sincroniza();
        if (arquivosXsdValidacaoNFSeExistem() && xml->valida(ESQUEMA_RPS) != 1) erro = 215;
    }
    if (erro != 0) configuraErro(erro, nullptr);
    return 0;
}

DocumentoGeral* DocumentoNFSe::pendente() {
    if (tipoDoc == DOC_NFSE_CONTINGENCIA) return this;
    delete consulta;
    consulta = new DocumentoConsultaKovrena();
    std::string versao, ambiente, emissor, numero, serie;
    if (xml) {
        if (char* v = xml->xpath("//Versao")) versao = v;
        if (char* v = xml->xpath("//RPS/tpAmb")) ambiente = v;
        if (char* v = xml->xpath("//Prestador/CNPJ_prest")) emissor = v;
        if (char* v = xml->xpath("//RPS/RPSNumero")) numero = v;
        if (char* v = xml->xpath("//RPS/RPSSerie")) serie = v;
    }
    consulta->tipo("NFSe", versao.c_str(), ambiente.empty() ? '0' : ambiente[0]);
    consulta->emissor(emissor.c_str());
    unsigned long long n = 0;
    // A number that does not read as one would ask for another RPS.
    if (!numero.empty() && numeroRPS(numero, n) && n <= UINT_MAX) consulta->numero(serie.c_str(), (unsigned)n, 0);
    consulta->emite();
    return consulta;
}

DocumentoGeral* DocumentoNFSe::reciboErro() {
    if (codigoErro() == 0) return nullptr;
    std::string t = "<Documento><DocModelo>NFSE</DocModelo>";
    if (xml && xml->docXML()) {
        char buf[64];
        snprintf(buf, sizeof buf, "<DocNumero>%llu</DocNumero>", numeroOuZero(xml->xpath("//RPS/RPSNumero")));
        t += buf;
        snprintf(buf, sizeof buf, "<DocSerie>%llu</DocSerie>", numeroOuZero(xml->xpath("//RPS/RPSSerie")));
        t += buf;
        t += "<DocProtocolo></DocProtocolo><DocImpPrefeitura />";
    }
    t += "<DocArquivo /><DocExtensaoArquivo /><Situacao>";
    t += "<SitCodigo>" + std::to_string(codigoErro()) + "</SitCodigo>";
    // A service message may hold "&" or "<".
    xmlChar* descricao = xmlEncodeSpecialChars(nullptr, BAD_CAST(mensagemErro() ? mensagemErro() : ""));
    t += "<SitDescricao>";
    t += descricao ? (const char*)descricao : "";
    t += "</SitDescricao></Situacao></Documento>";
    xmlFree(descricao);
    DocumentoRecibo* recibo = new DocumentoRecibo();
    recibo->carregaDados(&t[0]);
    return recibo;
}

Relogio* DocumentoNFSe::dataEmissao() {
    if (char* v = xml ? xml->xpath("//RPS/dEmis") : nullptr) {
        std::string texto = v;
        DataHora valor = {};
        StrParaDataHora(&texto[0], &valor);
        dataEmissaoDoc.set(&valor);
    }
    return &dataEmissaoDoc;
}

int DocumentoNFSe::converteContingencia(int) {
    tipoDoc = DOC_NFSE_CONTINGENCIA;
    return 1;
}
