/*
 * Loads the XML of CF-e sales and cancellations for the SAT and MFE devices; the concrete classes
 * differ only in the type codes and the flag they hand to two shared bases. A sale is read for its
 * key, state, environment and issuer, and its type moves on to signed or status according to what
 * the text holds. A cancellation settles environment and company first, since the software house
 * lookup depends on both, then replaces the loaded request with a CFeCanc built from the sale's
 * key. One already signed is kept as loaded.
 */
#include "documents/documento_sat.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include <libxml/tree.h>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/createxml.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"

namespace {

// local-name() makes the path match whatever namespace or prefix the signature carries.
const char* const ASSINATURA = "//*[local-name()='Signature']/*[local-name()='SignatureValue']";

// An absent node and an empty one both give an empty string; existe tells them apart. The result
// is a copy, so it outlives a later load of x.
std::string valor(DocumentoXML* x, const char* caminho, bool* existe = nullptr) {
    char* v = x ? x->xpath("%s", caminho) : nullptr;
    if (existe) *existe = v != nullptr;
    return v ? std::string(v) : std::string();
}

bool naoVazio(DocumentoXML* x, const char* caminho) {
    return !valor(x, caminho).empty();
}

// A configuration text; empty when absent.
std::string configuracao(const char* chave) {
    // The returned text is the caller's to free, hence the copy into a string first.
    char* v = geral.configuracao->ParametroValorStr(chave);
    std::string r = v ? v : "";
    free(v);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sales

DocumentoSAT::DocumentoSAT() : DocumentoVendaCFe(DOC_CFE_SAT, DOC_CFE_SAT_ASSINADO, DOC_CFE_SAT_STATUS) {}

DocumentoMFE::DocumentoMFE() : DocumentoVendaCFe(DOC_CFE_MFE, DOC_CFE_MFE_ASSINADO, DOC_CFE_MFE_STATUS) {}

DocumentoVendaCFe::DocumentoVendaCFe(uint32_t tipoVenda, uint32_t assinado, uint32_t status)
    : tipoAssinado(assinado), tipoStatus(status) {
    tipoDoc = tipoVenda;
}

int DocumentoVendaCFe::carregaDados(char* texto) {
    // The signed type code is the only thing that tells the two devices apart here.
    const bool mfe = tipoAssinado == DOC_CFE_MFE_ASSINADO;
    delete xml;
    xml = new DocumentoXML();
    xml->carregaDocumento(texto);

    // At most three characters are kept; without a cUF, uf becomes empty.
    snprintf(uf, sizeof uf, "%.3s", valor(xml, "//*[local-name()='ide']/*[local-name()='cUF']").c_str());
    bool temId = false;
    std::string id = valor(xml, "//*[local-name()='infCFe']/@*[local-name()='Id']", &temId);
    if (temId) identifica(id.c_str());

    bool temAssinatura = false;
    std::string assinatura = valor(xml, ASSINATURA, &temAssinatura);
    // An empty SignatureValue leaves the type alone: it is not a signature, yet its presence also
    // rules out the status type.
    if (!assinatura.empty()) tipoDoc = tipoAssinado;
    else if (!temAssinatura && naoVazio(xml, "//*[local-name()='CFe']/*[local-name()='infStatus']")) tipoDoc = tipoStatus;

    bool temAmbiente = false;
    std::string amb = valor(xml, "//*[local-name()='tpAmb']", &temAmbiente);
    ambienteDoc = temAmbiente ? atoi(amb.c_str()) : geral.configuracao->ParametroValorNum("AMBIENTE");

    std::string emissor = valor(xml, "//*[local-name()='emit']/*[local-name()='CNPJ']");
    if (emissor.empty()) return 0;
    const char* chaveHML = mfe ? "CNPJ_CFE_MFE_HML" : "CNPJ_CFE_SAT_HML";
    bool temHML = geral.configuracao->ParametroExiste(chaveHML);
    // Without a homologation CNPJ, or with another issuer in the document, the issuer itself is
    // the company.
    if (!temHML || configuracao(chaveHML) != emissor) {
        configuraChaveEmpresa(emissor.c_str());
        return 0;
    }
    // A device in homologation signs with its test CNPJ: the document belongs
    // to the configured issuer, and one the device signed goes on naming it.
    std::string cnpj = configuracao("CNPJ");
    configuraChaveEmpresa(cnpj.c_str());
    // An unsigned sale skips this and keeps the test CNPJ in its text.
    if (tipoDoc == tipoAssinado || tipoDoc == tipoStatus) {
        xmlNodePtr n = xml->xpathNodo("//*[local-name()='emit']/*[local-name()='CNPJ']");
        if (n) {
            // xmlNodeSetContent reads entity references in its argument, so special characters are
            // escaped first.
            xmlChar* escapado = xmlEncodeSpecialChars(n->doc, (const xmlChar*)cnpj.c_str());
            xmlNodeSetContent(n, escapado);
            xmlFree(escapado);
            // The CNPJ was changed in the tree alone until here.
            xml->sincroniza();
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Cancellations

DocumentoCancelaSAT::DocumentoCancelaSAT() : DocumentoCancelaCFe(DOC_CFE_SAT_CANCELAMENTO, DOC_CFE_SAT_ASSINADO, false) {}

DocumentoCancelaMFE::DocumentoCancelaMFE() : DocumentoCancelaCFe(DOC_CFE_MFE_CANCELAMENTO, DOC_CFE_MFE_ASSINADO, true) {}

DocumentoCancelaCFe::DocumentoCancelaCFe(uint32_t tipoCancelamento, uint32_t assinado, bool ehMFE)
    : tipoAssinado(assinado), mfe(ehMFE), chaveVenda(nullptr) {
    tipoDoc = tipoCancelamento;
}

DocumentoCancelaCFe::~DocumentoCancelaCFe() {
    free(chaveVenda);
}

int DocumentoCancelaCFe::carregaDados(char* texto) {
    delete xml;
    xml = new DocumentoXML();
    xml->carregaDocumento(texto);
    xml->sincroniza();
    // Cleared on each load, because a null key further down means that no sale was named.
    free(chaveVenda);
    chaveVenda = nullptr;

    bool temAmbiente = false;
    std::string amb = valor(xml, "//*[local-name()='tpAmb']", &temAmbiente);
    if (temAmbiente) ambienteDoc = atoi(amb.c_str());
    bool temEmpresa = false;
    std::string empresa = valor(xml, "//*[local-name()='NtfCnpjEmissor']", &temEmpresa);
    if (temEmpresa) configuraChaveEmpresa(empresa.c_str());
    // The configured company and environment come in only when both are still unset; having either
    // one skips this.
    if (ambienteDoc == 0 && !chaveEmpresa[0]) {
        configuraChaveEmpresa(configuracao("CNPJ").c_str());
        ambienteDoc = geral.configuracao->ParametroValorNum("AMBIENTE");
    }

    // The software house's fields come from a register object of our own:
    // loading runs outside the emission lock, and the current company of
    // geral belongs to whichever emission holds it.
    std::string cnpjSoftwareHouse, assinaturaSoftwareHouse;
    bool temSoftwareHouse = false;
    if (chaveEmpresa[0] && ambienteDoc > 0) {
        ConfigEmpresaDB db;
        Empresa* e = db.BuscaEmpresa(chaveEmpresa, ambienteDoc);
        if (e) {
            temSoftwareHouse = true;
            cnpjSoftwareHouse = mfe ? e->MFE_SWHOUSECNPJ : e->SAT_SWHOUSECNPJ;
            assinaturaSoftwareHouse = mfe ? e->MFE_SWHOUSEASSINATURA : e->SAT_SWHOUSEASSINATURA;
        }
    }

    bool temChave = false;
    std::string chave = valor(xml, "/CFeCanc/infCFe/@chCanc", &temChave);
    if (temChave) {
        // Already signed: the loaded text stays as it is and chaveVenda stays null.
        if (naoVazio(xml, ASSINATURA)) {
            tipoDoc = tipoAssinado;
            return 1;
        }
        chaveVenda = strdup(chave.c_str());
    } else {
        bool temAcesso = false;
        std::string acesso = valor(xml, "/EnvioEvento/Evento/ChaAcesso", &temAcesso);
        // A bare 44-digit key gains the prefix, making 47 characters as in an Id; any other length
        // is used unchanged.
        if (temAcesso) chaveVenda = strdup((acesso.size() == 44 ? "CFe" + acesso : acesso).c_str());
    }

    bool temCPF = false, temCNPJ = false;
    std::string cpf = valor(xml, "//dest/CPF", &temCPF);
    std::string cnpj = valor(xml, "//dest/CNPJ", &temCNPJ);
    int caixa = geral.configuracao->ParametroExiste("NUMERO_CAIXA") ? geral.configuracao->ParametroValorNum("NUMERO_CAIXA")
                                                                     : 1;
    // With no key there is nothing to build, and the loaded document remains.
    if (!chaveVenda) return 1;

    createxml x;
    x.Inicia();
    x.AbreGrupo("CFeCanc");
    x.AbreGrupo("infCFe");
    x.Atributo("chCanc", chaveVenda);
    x.AbreGrupo("ide");
    if (temSoftwareHouse) {
        x.ElementoTexto("CNPJ", cnpjSoftwareHouse.c_str());
        x.ElementoTexto("signAC", assinaturaSoftwareHouse.c_str());
    }
    // Padded to three digits: the default 1 is written as 001.
    x.ElementoFormato("numeroCaixa", "%03d", caixa);
    x.FechaGrupo();
    // emit and total are written even though empty, and dest even without a CPF or CNPJ.
    x.AbreGrupo("emit");
    x.FechaGrupo();
    x.AbreGrupo("dest");
    if (temCPF) x.ElementoTexto("CPF", cpf.c_str());
    if (temCNPJ) x.ElementoTexto("CNPJ", cnpj.c_str());
    x.FechaGrupo();
    x.AbreGrupo("total");
    x.FechaGrupo();
    x.FechaGrupo();
    x.FechaGrupo();
    char* pedido = x.Dados();
    if (pedido) {
        // This load replaces the document that was read above; everything taken from it is already
        // in strings of our own. When no request was generated, the original stays loaded and the
        // result is still 1.
        xml->carregaDocumento(pedido);
        free(pedido);
    } else {
        Logger.loga(Log::SAT, Log::ERRO, 2, "DocumentoCancelaCFe::carregaDados - pedido de cancelamento nao gerado");
    }
    return 1;
}
