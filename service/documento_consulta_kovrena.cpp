#include "service/documento_consulta_kovrena.h"

#include <stdlib.h>

#include "foundation/createxml.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"

namespace {
void substitui(char** destino, const char* texto) {
    char* novo = texto ? duplica(texto) : nullptr;
    free(*destino);
    *destino = novo;
}
}  // namespace

DocumentoConsultaKovrena::DocumentoConsultaKovrena()
    : modelo(nullptr), versao(nullptr), ambienteConsulta(0), cnpjEmissor(nullptr), serie(nullptr),
      numeroInicial(0), numeroFinal(0), chaveAcesso(nullptr), dataInicial(nullptr), dataFinal(nullptr) {
    tipoDoc = DOC_KOVRENA;
}

DocumentoConsultaKovrena::~DocumentoConsultaKovrena() {
    for (char* t : {modelo, versao, cnpjEmissor, serie, chaveAcesso, dataInicial, dataFinal}) free(t);
}

void DocumentoConsultaKovrena::tipo(const char* m, const char* v, char ambiente) {
    substitui(&modelo, m);
    substitui(&versao, v);
    ambienteConsulta = ambiente;
}

void DocumentoConsultaKovrena::emissor(const char* cnpj) {
    substitui(&cnpjEmissor, cnpj);
}

void DocumentoConsultaKovrena::numero(const char* s, unsigned int inicial, unsigned int final) {
    substitui(&serie, s);
    numeroInicial = inicial;
    numeroFinal = final ? final : inicial;
}

void DocumentoConsultaKovrena::chave(const char* c) {
    substitui(&chaveAcesso, c);
}

void DocumentoConsultaKovrena::data(const char* inicial, const char* final) {
    substitui(&dataInicial, inicial);
    substitui(&dataFinal, final ? final : inicial);
}

int DocumentoConsultaKovrena::carregaDados(char* texto) {
    delete xml;
    xml = new DocumentoXML();
    xml->carregaDocumento(texto);
    xml->sincroniza();
    if (char* amb = xml->xpath("//*[local-name()='tpAmb']")) ambienteDoc = atoi(amb);
    return 0;
}

int DocumentoConsultaKovrena::emite() {
    // Values go in as element text, escaped: a plain value gives the same
    // bytes as joining the tags by hand.
    createxml x;
    x.Inicia();
    x.AbreGrupo("Consulta");
    if (modelo) x.ElementoTexto("ModeloDocumento", modelo);
    if (versao) x.ElementoTexto("Versao", versao);
    if (ambienteConsulta) {
        char amb[2] = {ambienteConsulta, 0};
        x.ElementoTexto("tpAmb", amb);
    }
    if (cnpjEmissor) x.ElementoTexto("CnpjEmissor", cnpjEmissor);
    if (numeroInicial) x.ElementoFormato("NumeroInicial", "%u", numeroInicial);
    if (numeroFinal) x.ElementoFormato("NumeroFinal", "%u", numeroFinal);
    if (serie) x.ElementoTexto("Serie", serie);
    if (chaveAcesso) x.ElementoTexto("ChaveAcesso", chaveAcesso);
    if (dataInicial) x.ElementoTexto("DataEmissaoInicial", dataInicial);
    if (dataFinal) x.ElementoTexto("DataEmissaoFinal", dataFinal);
    x.FechaGrupo();
    char* texto = x.Dados();
    if (!texto) {
        Logger.loga(Log::GER, Log::ERRO, 2, "DocumentoConsultaKovrena::emite - falha ao montar a consulta");
        configuraErro(999, "Falha ao montar a consulta");
        return 0;
    }
    carregaDados(texto);
    free(texto);
    // The parameter reader keeps only JSON texts and SubstituirDocumento, so
    // these reach nobody; kept as the service's documented consultation options.
    char parametros[] =
        "<ParametrosConsulta><Situacao>S</Situacao><XMLCompleto>S</XMLCompleto><XMLLink>S</XMLLink>"
        "<PDFBase64>S</PDFBase64><PDFLink>S</PDFLink><Eventos>N</Eventos></ParametrosConsulta>";
    carregaParametrosUsuario(parametros);
    return 0;
}
