/*
 * Checks how a document list derives what it shows for each entry and how it is walked. An element
 * is loaded from a document and a state: type and emission month come from the file name, while
 * the state text comes from the value passed in. The last test fills a folder through the group,
 * hands that group to the list, and iterates with a context holding the position. Passing a null
 * context uses the list's own position.
 */
#include <memory>
#include <string>

#include "ledger/grupo_documentos.h"
#include "ledger/lista_documentos.h"
#include "teste_pendentes.h"

namespace {

using ListaDocumentosPendentes = TestePendentes;

TEST_F(ListaDocumentosPendentes, TipoMesEAnoVemDoNome) {
    struct Caso {
        std::string nome;
        const char* tipo;
        const char* emissao;
    };
    // In this 44-digit key, digits 3 to 6 are year and month (2401 gives "01/2024 ", trailing
    // space included) and digits 21 and 22 are the model. With the "NFe" prefix the name reaches
    // 47 characters, the shortest the cases expect to be read.
    const std::string chave65 = "35240112345678000199650010000001231000001234";
    const std::string chave55 = "35231212345678000199550010000001231000001234";
    // Type and date are judged separately: changing the model from 65 to 75 empties the type but
    // keeps the date, and a CFe name gives a type without a date.
    const Caso casos[] = {
        {"NFe" + chave65 + ".xml", "NFCe", "01/2024 "},
        {"NFe" + chave55 + ".xml", "NFe", "12/2023 "},
        {"NFe" + chave65, "NFCe", "01/2024 "},                    // exactly 47 characters
        {"NFe" + chave65.substr(0, 43), "", ""},                  // 46 characters
        {"NFe3524.xml", "", ""},                                  // short: nothing read
        {"NFe", "", ""},
        {"NFe35xx0112345678000199650010000001231000001234.xml", "", ""},   // not digits
        {"NFe" + chave65.substr(0, 20) + "7" + chave65.substr(21) + ".xml", "", "01/2024 "},
        {"CFe35240112345678000199590000000000011234567890.xml", "CFe", ""},
        {"DOC0123456789abcdef0123456789abcdef.xml", "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Documento d(const_cast<char*>(c.nome.c_str()), const_cast<char*>(pendentes.c_str()));
        DocumentoElemento e;
        e.carrega(&d, DocumentoElemento::PENDENTE_ENVIO);
        EXPECT_STREQ(e.tipo(), c.tipo);
        EXPECT_STREQ(e.datahoraEmissao(), c.emissao);
        EXPECT_STREQ(e.nome(), c.nome.c_str());
        EXPECT_STREQ(e.estado(), "Pendente envio");
    }
}

TEST_F(ListaDocumentosPendentes, EntradaSemDocumentoEEstados) {
    DocumentoElemento e;
    EXPECT_STREQ(e.nome(), "");
    EXPECT_STREQ(e.datahoraEmissao(), "");
    EXPECT_STREQ(e.estado(), "indefinido");
    EXPECT_EQ(e.dados(), nullptr);
    const std::pair<DocumentoElemento::ESTADO_BASE_DOC, const char*> estados[] = {
        {DocumentoElemento::EMITIDO, "Emitido"},
        {DocumentoElemento::PENDENTE_ENVIO, "Pendente envio"},
        {DocumentoElemento::PENDENTE_CANCELAMENTO, "Pendente cancelamento"},
        {(DocumentoElemento::ESTADO_BASE_DOC)7, "indefinido"},
    };
    // The same element is reloaded each time, so a load must replace the previous state even with
    // a null document; 7 matches no named state and falls back to "indefinido".
    for (const auto& s : estados) {
        e.carrega(nullptr, s.first);
        EXPECT_STREQ(e.estado(), s.second);
    }
}

TEST_F(ListaDocumentosPendentes, ListaDeUmaPastaComDoisContextosIndependentes) {
    GrupoDocumentos g;
    g.configurar_diretorio(pai.c_str(), "DocPendentes");
    char a[] = "A", b[] = "B", da[] = "<a/>", db[] = "<b/>";
    ASSERT_GT(g.inserir_documento(a, da, nullptr), 1);
    ASSERT_GT(g.inserir_documento(b, db, nullptr), 1);
    ListaDocumentos lista;
    lista.inserirDiretorio(&g, DocumentoElemento::EMITIDO);

    ContextoPesquisaGrupo c1, c2;
    DocumentoElemento* e1 = lista.primeiroDocumento(&c1);
    DocumentoElemento* e2 = lista.primeiroDocumento(&c2);
    ASSERT_TRUE(e1 && e2);
    EXPECT_STREQ(e1->nome(), "A.xml");
    // Both contexts yield the same element pointer, so elements are shared between walks and only
    // the position is separate.
    EXPECT_EQ(e1, e2);
    EXPECT_STREQ(lista.proximoDocumento(&c1)->nome(), "B.xml");
    EXPECT_EQ(lista.proximoDocumento(&c1), nullptr);
    // c1 has already reached the end here, yet c2 still advances from A to B.
    EXPECT_STREQ(lista.proximoDocumento(&c2)->nome(), "B.xml");
    // The list's own context.
    EXPECT_STREQ(lista.primeiroDocumento(nullptr)->estado(), "Emitido");
    EXPECT_EQ(toma(lista.proximoDocumento(nullptr)->dados()), conteudoArmazenado("<b/>", ""));
    EXPECT_EQ(lista.proximoDocumento(nullptr), nullptr);

    listaDocumentos(&lista, 1);
    lista.zerar();
    EXPECT_EQ(lista.primeiroDocumento(nullptr), nullptr);
}

}  // namespace
