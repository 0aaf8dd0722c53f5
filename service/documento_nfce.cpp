#include "service/documento_nfce.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/configura.h"
#include "config/estado.h"
#include "documents/documento_recibo.h"
#include "documents/documento_sat.h"
#include "foundation/documento_xml.h"
#include "foundation/texto.h"
#include "foundation/log.h"
#include "nfe/nfce.h"
#include "service/documento_generico.h"

using namespace nfe_xml;

namespace {

const char* const ABRE_CONTINGENCIA = "<Contingencia>";
const char* const FECHA_CONTINGENCIA = "</Contingencia>";

// Text from input always goes out escaped, and never as a character XML
// cannot carry.
std::string escapa(const std::string& s) {
    return textoParaXML(s);
}

std::string formata(const char* formato, const std::string& valor) {
    std::string e = escapa(valor);
    int n = snprintf(nullptr, 0, formato, e.c_str());
    std::string r(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0) snprintf(&r[0], (size_t)n + 1, formato, e.c_str());
    return r;
}

// The wrapper's content: up to the last closing tag, which only blanks may
// follow.
void desembrulha(char* texto) {
    size_t ini = strlen(ABRE_CONTINGENCIA);
    char* fim = nullptr;
    for (char* p = strstr(texto + ini, FECHA_CONTINGENCIA); p; p = strstr(p + 1, FECHA_CONTINGENCIA)) fim = p;
    if (fim) {
        const char* resto = fim + strlen(FECHA_CONTINGENCIA);
        while (*resto && isspace((unsigned char)*resto)) resto++;
        if (*resto) fim = nullptr;
    }
    size_t tamanho = fim ? (size_t)(fim - texto) - ini : strlen(texto + ini);
    memmove(texto, texto + ini, tamanho);
    texto[tamanho] = '\0';
}

}  // namespace

DocumentoNFCe::DocumentoNFCe() : DocumentoNFCe(DOC_NFCE) {}

DocumentoNFCe::DocumentoNFCe(int tipo) : nf(nullptr) {
    tipoDoc = (uint32_t)tipo;
    xmlEmprestado = true;
}

DocumentoNFCe::~DocumentoNFCe() {
    esqueceXML();
    delete nf;
}

int DocumentoNFCe::carregaDados(char* texto) {
    carregaAnalisado(texto, nullptr);
    return 1;
}

bool DocumentoNFCe::carregaAnalisado(char* texto, DocumentoXML* analisado) {
    esqueceXML();
    delete nf;
    nf = new NFCe((int)tipoDoc);
    if (texto && strncmp(texto, ABRE_CONTINGENCIA, strlen(ABRE_CONTINGENCIA)) == 0) {
        desembrulha(texto);
        tipoDoc = DOC_NFCE_CANCELAMENTO;
        // The parse was of the wrapper.
        analisado = nullptr;
    }
    if (analisado && !analisado->docXML()) analisado = nullptr;
    char vazio[1] = {0};
    if (analisado)
        nf->entradaDados(analisado);
    else
        nf->entradaDados(texto ? texto : vazio);
    carregaInfo();
    nf->setControleContingencia(controleContingencia);
    if (nf->tipoEmissaoCarregado == 9) tipoDoc = DOC_NFCE_OFFLINE;
    return analisado != nullptr;
}

void DocumentoNFCe::carregaInfo() {
    if (!nf) return;
    configuraChaveEmpresa(nf->CNPJ());
    snprintf(uf, sizeof(uf), "%s", nf->UF());
    char* c = nf->chave();
    if (c && *c) identifica(c);
    ambienteDoc = nf->ambiente();
    tpEmisDoc = nf->tpEmis();
}

int DocumentoNFCe::emite() {
    Logger.loga(Log::APP, Log::INFO, 2, "DocumentoNFCe::emite - inicio");
    if (nf) {
        if (!estaPendente()) nf->novoDocumento();
        if (!xml) {
            xml = nf->documentoNFCe(parametros().correcao ? 0 : 1);
            if (parametros().viaComando) carregaInfo();
            if (nf->codigoErro() != 0) configuraErro(nf->codigoErro(), nf->mensagemErro());
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2, "DocumentoNFCe::emite - fim");
    return 0;
}

Relogio* DocumentoNFCe::dataEmissao() {
    if (!dataEmissaoDoc.definido() && nf) {
        char* texto = nf->dataEmissao();
        if (texto) {
            DataHora valor = {};
            StrParaDataHora(texto, &valor);
            dataEmissaoDoc.set(&valor);
            free(texto);
        }
    }
    return &dataEmissaoDoc;
}

char* DocumentoNFCe::chave() { return nf ? nf->chave() : nullptr; }

std::string DocumentoNFCe::dataEmissaoComFuso() {
    char* texto = nf ? nf->dataEmissao() : nullptr;
    std::string r = texto ? texto : "";
    free(texto);
    int minutos = 0;
    // yyyy-mm-ddThh:mm:ss followed by ±hh:mm.
    if (r.size() != 25 || r[10] != 'T' || !nfe_xml::minutosDoFuso(r.substr(19), &minutos)) return std::string();
    return r;
}

DocumentoGeral* DocumentoNFCe::cancelaSubstituicao(DocumentoXML* substituto) { return pedidoNumero(substituto, true); }

DocumentoGeral* DocumentoNFCe::substituicao(DocumentoXML* substituto) { return pedidoNumero(substituto, false); }

DocumentoGeral* DocumentoNFCe::pedidoNumero(DocumentoXML* substituto, bool descarte) {
    DocumentoXML* origem = xml ? xml : (nf ? nf->documentoEntrada : nullptr);
    xmlDocPtr doc = origem ? origem->docXML() : nullptr;
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!raiz) return nullptr;

    std::string serieSub, numeroSub;
    bool temSub = false;
    if (substituto && substituto->docXML()) {
        xmlNodePtr ide = procura(substituto->docXML(), "ide");
        xmlNodePtr s = filho(ide, "serie"), n = filho(ide, "nNF");
        if (s && n) {
            serieSub = texto(s);
            numeroSub = texto(n);
            temSub = true;
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2, descarte ? "DocumentoNFCe::cancela - iniciando" : "DocumentoNFCe::substituicao - iniciando");

    std::string ambiente, cnpj, serie, numero, modelo, tpEmis;
    bool temAmb = false, temCnpj = false, temSerie = false, temNumero = false;
    const char* nome = (const char*)raiz->name;
    xmlNodePtr ide = nullptr, emit = nullptr;
    const char* nomeCnpj = "CNPJ";
    if (strcmp(nome, "Envio") == 0) {
        for (xmlNodePtr c = raiz->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (!ide && strcmp((const char*)c->name, "ide") == 0) ide = c;
            if (!emit && strcmp((const char*)c->name, "emit") == 0) emit = c;
        }
        nomeCnpj = "CNPJ_emit";
    } else if (strcmp(nome, "NFe") == 0) {
        ide = procura(doc, "ide");
        emit = procura(doc, "emit");
        modelo = texto(filho(ide, "mod"));
    } else {
        return nullptr;
    }
    if (xmlNodePtr n = filho(ide, "tpAmb")) { ambiente = texto(n); temAmb = true; }
    if (xmlNodePtr n = filho(emit, nomeCnpj)) { cnpj = texto(n); temCnpj = true; }
    if (xmlNodePtr n = filho(ide, "serie")) { serie = texto(n); temSerie = true; }
    if (xmlNodePtr n = filho(ide, "nNF")) { numero = texto(n); temNumero = true; }
    tpEmis = texto(filho(ide, "tpEmis"));

    const char* textoModelo = modelo == "55" ? "NFe" : "NFCe";
    // A document issued in offline contingency keeps its number.
    if (atoi(tpEmis.c_str()) == 9) temNumero = false;
    if (numero.empty() || atol(numero.c_str()) == 0) temNumero = false;
    if (serie.empty() || atol(serie.c_str()) == 0) temSerie = false;
    if (!(temAmb && temCnpj && temSerie && temNumero)) return nullptr;

    Logger.loga(Log::APP, Log::INFO, 2,
                descarte ? "DocumentoNFCe::cancela - gerando documento de descarte para o sequencial %s"
                         : "DocumentoNFCe::substituicao - gerando documento de substituicao para o sequencial %s",
                numero.c_str());
    std::string pedido = descarte ? "<DescartarDocumento>" : "<SubstituirDocumento>";
    pedido += formata(descarte ? "<ModeloDocumento>%s</ModeloDocumento>" : "<modelo>%s</modelo>", textoModelo);
    pedido += formata("<tpAmb>%s</tpAmb>", ambiente);
    pedido += formata("<CNPJ_emit>%s</CNPJ_emit>", cnpj);
    pedido += formata(descarte ? "<Numero>%s</Numero>" : "<nNF>%s</nNF>", std::to_string(atol(numero.c_str())));
    pedido += formata(descarte ? "<Serie>%s</Serie>" : "<serie>%s</serie>", std::to_string(atol(serie.c_str())));
    if (temSub) {
        pedido += formata(descarte ? "<NumeroSubstituta>%s</NumeroSubstituta>" : "<nNFSubstituta>%s</nNFSubstituta>",
                          numeroSub);
        pedido += formata(descarte ? "<SerieSubstituta>%s</SerieSubstituta>" : "<serieSubstituta>%s</serieSubstituta>",
                          serieSub);
    }
    pedido += descarte ? "</DescartarDocumento>" : "</SubstituirDocumento>";
    DocumentoGenerico* resultado = new DocumentoGenerico();
    resultado->carregaDados(&pedido[0]);
    return resultado;
}

int DocumentoNFCe::converteContingencia(int incrementarSequencial) {
    if (!nf) return -1;
    DocumentoNFCe* copia = nullptr;
    if (dados()) {
        std::string texto = dados();
        copia = new DocumentoNFCe();
        copia->carregaDados(&texto[0]);
    }
    identifica(nullptr);
    nf->modoContingencia(true);
    esqueceXML();
    xml = nf->documentoNFCe(incrementarSequencial);
    if (copia) {
        DocumentoGeral* pedido = copia->substituicao(xml);
        if (pedido) {
            char* t = pedido->dados();
            if (t) {
                std::string texto = t;
                carregaParametrosUsuario(&texto[0]);
            }
            delete pedido;
        }
        delete copia;
    }
    if (xml) {
        tipoDoc = DOC_NFCE_CONTINGENCIA;
        carregaInfo();
    }
    return xml ? 0 : -1;
}

int DocumentoNFCe::passaContingencia(int incrementarSequencial) {
    converteContingencia(incrementarSequencial);
    return xml && tipoDoc == DOC_NFCE_CONTINGENCIA ? 1 : 0;
}

DocumentoGeral* DocumentoNFCe::converteCFe(bool mfe) {
    if (!nf) return nullptr;
    DocumentoXML* cfe = mfe ? nf->documentoMFE() : nf->documentoSAT();
    if (!cfe) {
        // The sale's answer says why no CF-e went to the device.
        if (nf->codigoErro() != 0) configuraErro(nf->codigoErro(), nf->mensagemErro());
        return nullptr;
    }
    DocumentoGeral* d = mfe ? (DocumentoGeral*)new DocumentoMFE() : (DocumentoGeral*)new DocumentoSAT();
    char* texto = cfe->dados();
    std::string copia = texto ? texto : "";
    d->carregaDados(&copia[0]);
    d->copiaParametros(this);
    // The receipt and the reply name the NFC-e number the CF-e replaces.
    DocumentoXML* entrada = nf->documentoEntrada;
    if (d->docXML() && entrada) {
        char* numero = entrada->xpath("//*[local-name()='ide']/*[local-name()='nNF']");
        d->docXML()->setNumeroDocumentoOrigem(numero ? strtoul(numero, nullptr, 10) : 0);
        char* serie = entrada->xpath("//*[local-name()='ide']/*[local-name()='serie']");
        d->docXML()->setSerieDocumentoOrigem(serie ? (unsigned int)strtoul(serie, nullptr, 10) : 0);
    }
    delete cfe;
    return d;
}

DocumentoGeral* DocumentoNFCe::converteSAT() { return converteCFe(false); }
DocumentoGeral* DocumentoNFCe::converteMFE() { return converteCFe(true); }

namespace {
// The key as every reply writes it: the 44 digits, without the "NFe" of the
// Id; "" for the placeholder of a document never numbered (its state code
// and zeros), which is no key.
std::string chaveDeResposta(const char* id) {
    std::string c = id ? id : "";
    if (c.compare(0, 3, "NFe") == 0) c.erase(0, 3);
    if (c.size() == 44 && c.find_first_not_of('0', 2) == std::string::npos) c.clear();
    return c;
}
}  // namespace

DocumentoGeral* DocumentoNFCe::reciboErro() {
    Logger.loga(Log::GER, Log::INFO, 2, "DocumentoNFCe::reciboErro - inicio");
    if (codigoErro() == 0) return nullptr;
    std::string t = "<Documento>";
    if (nf) {
        Logger.loga(Log::GER, Log::INFO, 2, "DocumentoNFCe::reciboErro - nfDoc->numeroDocumento=%lu nfDoc->serieDocumento=%s",
                    nf->numeroDocumento, nf->serieDocumento);
        if (nf->numeroDocumento != 0 || strcmp(nf->serieDocumento, "1") != 0) {
            t += nf->modelo == 55 ? "<DocModelo>NFe</DocModelo>" : "<DocModelo>NFCe</DocModelo>";
            if (nf->numeroGravado || geral.configuracao->ParametroValorNum("AUTO_INCREMENTA", 1) == 0) {
                t += "<DocNumero>" + std::to_string(nf->numeroDocumento) + "</DocNumero>";
                t += formata("<DocSerie>%s</DocSerie>", nf->serieDocumento);
            } else {
                t += "<DocNumero>0</DocNumero><DocSerie>0</DocSerie>";
            }
            t += formata("<DocChaAcesso>%s</DocChaAcesso>", chaveDeResposta(nf->chave()));
        } else if (xml && xml->docXML() && procura(xml->docXML(), "infNFe")) {
            xmlDocPtr doc = xml->docXML();
            xmlNodePtr inf = procura(doc, "infNFe");
            t += texto(procura(doc, "mod")) == "55" ? "<DocModelo>NFe</DocModelo>" : "<DocModelo>NFCe</DocModelo>";
            t += formata("<DocNumero>%s</DocNumero>", texto(procura(doc, "nNF")));
            t += formata("<DocSerie>%s</DocSerie>", texto(procura(doc, "serie")));
            xmlChar* id = xmlGetProp(inf, BAD_CAST "Id");
            std::string chaveId = chaveDeResposta(id ? (const char*)id : nullptr);
            xmlFree(id);
            t += formata("<DocChaAcesso>%s</DocChaAcesso>", chaveId);
        }
    }
    t += "<DocProtocolo /><DocEvenSeq>0</DocEvenSeq><DocEveTp>0</DocEveTp><DocEveId /><DocPDFBase64 /><DocPDFDownload />"
         "<DocDhAut /><DocDigestValue></DocDigestValue><DocXMLBase64 /><DocXMLDownload /><DocImpressora />";
    t += "<Situacao>";
    t += "<SitCodigo>" + std::to_string(codigoErro()) + "</SitCodigo>";
    t += formata("<SitDescricao>%s</SitDescricao>", mensagemErro() ? mensagemErro() : "");
    t += "</Situacao></Documento>";
    DocumentoRecibo* recibo = new DocumentoRecibo();
    recibo->carregaDados(&t[0]);
    return recibo;
}
