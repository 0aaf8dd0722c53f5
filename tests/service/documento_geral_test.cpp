#include <stdlib.h>
#include <string.h>

#include <string>

#include "comando_duble.h"
#include "documents/item_retorno.h"
#include "foundation/criptografia.h"
#include "service/documento_consulta_kovrena.h"
#include "service/documento_generico.h"
#include "teste_servico.h"

namespace {

DocumentoGenerico* carregado(const char* texto) {
    DocumentoGenerico* d = new DocumentoGenerico();
    std::string t = texto;
    d->carregaDados(&t[0]);
    return d;
}

TEST(DocumentoGeral, DescricaoDosTipos) {
    struct Caso {
        uint32_t tipo;
        const char* texto;
    } casos[] = {{0, "Indefinido"},  {1, "NFCe"},    {2, "NFCe"},       {3, "CFeSAT"},   {4, "CFeSATCancelamento"},
                 {5, "CFeSAT"},      {6, "CFeSAT"},  {7, "CFeMFE"},     {8, "CFeMFECancelamento"},
                 {9, "CFeMFE"},      {10, "CFeMFE"}, {11, "NFe"},       {12, "NFSe"},    {13, "NFSe"},
                 {14, "Recibo"},     {15, "Kovrena"}, {16, "Descarta"}, {17, "Consulta"}, {18, "NFCe"},
                 {19, "NFCeCancelamento"}, {20, "Inutilizacao"}, {21, "Consulta"}, {22, "Evento"},
                 {23, "EventoLote"}, {24, "DE"},     {25, "DELote"},    {26, "DE"},      {27, "Indefinido"},
                 {28, "Indefinido"}, {29, "Indefinido"}, {30, "Indefinido"}, {31, "Indefinido"},
                 {0xFFFFFFFFu, "Indefinido"}};
    for (const Caso& c : casos) EXPECT_STREQ(DocumentoGeral::descricaoTipo(c.tipo), c.texto) << c.tipo;
}

TEST(DocumentoGeral, EstadosComMFE) {
    DocumentoGenerico d;
    for (const char* uf : {"2", "230", "35", "", "23 "}) EXPECT_EQ(d.ufPossuiMfeAtivo(uf), 0) << uf;
    EXPECT_EQ(d.ufPossuiMfeAtivo("23"), 1);
    EXPECT_EQ(d.ufPossuiMfeAtivo(nullptr), 0);   // its own UF is empty
}

TEST(DocumentoGeral, NomeDerivadoDoTexto) {
    DocumentoGenerico vazio;
    EXPECT_EQ(vazio.nome(), nullptr);
    std::unique_ptr<DocumentoGenerico> d(carregado("<Consulta><tpAmb>2</tpAmb></Consulta>"));
    char* md5 = str2md5(d->dados(), (int)strlen(d->dados()));
    char* nome = d->nome();
    EXPECT_EQ(std::string(nome), std::string("DOC") + md5);
    EXPECT_EQ(d->nome(), nome);
    free(md5);
    d->identifica("CHAVE");
    EXPECT_STREQ(d->nome(), "CHAVE");
}

TEST(DocumentoGeral, ParametrosDoUsuario) {
    DocumentoGenerico d;
    const ParametrosDocumento& p = d.parametros();
    EXPECT_EQ(p.impressaoRecibo, 1u);
    EXPECT_STREQ(p.modoCortePapel, "half");
    EXPECT_EQ(p.layoutImpressaoDanfeNfce, -1);
    EXPECT_EQ(p.naoImprimeEnderecoDest, -1);

    char xml[] =
        "<ParametrosAdicionais><ImpressaoRecibo>7</ImpressaoRecibo><LayoutImpressaoDanfeNfce>3</LayoutImpressaoDanfeNfce>"
        "<ImprimeCPFDestMascarado>-2</ImprimeCPFDestMascarado><DocumentoTexto2>t2</DocumentoTexto2>"
        "<AguardarFinalizarImpressaoRecibo>5</AguardarFinalizarImpressaoRecibo><Correcao>1</Correcao>"
        "<ModoCortePapel>full</ModoCortePapel></ParametrosAdicionais>";
    d.carregaParametrosUsuario(xml);
    EXPECT_EQ(d.parametrosUsuario(), nullptr);
    EXPECT_EQ(p.impressaoRecibo, 0u);
    EXPECT_EQ(p.layoutImpressaoDanfeNfce, 3);
    EXPECT_EQ(p.imprimeCPFDestMascarado, -2);
    EXPECT_STREQ(p.documentoTexto[1], "t2");
    EXPECT_EQ(p.documentoTexto[0], nullptr);
    EXPECT_EQ(p.aguardarImpressao, 1);
    EXPECT_EQ(p.correcao, 1);
    EXPECT_STREQ(p.modoCortePapel, "full");

    char substituir[] = "<SubstituirDocumento>\n  <Chave>1</Chave>\n  <Motivo> x </Motivo>\n</SubstituirDocumento>";
    d.carregaParametrosUsuario(substituir);
    EXPECT_STREQ(d.parametrosUsuario(), "<SubstituirDocumento><Chave>1</Chave><Motivo>x</Motivo></SubstituirDocumento>");

    char json[] = "{\"ParametrosAdicionales\":{\"ImpresionRecibo\":2,\"MensajePromocional\":\"oi\"}}";
    d.carregaParametrosUsuario(json);
    EXPECT_STREQ(d.parametrosUsuario(), json);
    EXPECT_EQ(p.impressaoRecibo, 2u);
    EXPECT_STREQ(p.mensagemPromocional, "oi");

    char outro[] = "texto qualquer";
    d.carregaParametrosUsuario(outro);
    EXPECT_EQ(d.parametrosUsuario(), nullptr);

    DocumentoGenerico copia;
    copia.copiaParametros(&d);
    EXPECT_STREQ(copia.parametros().mensagemPromocional, "oi");
    EXPECT_STREQ(copia.parametros().modoCortePapel, "full");
    EXPECT_NE(copia.parametros().modoCortePapel, p.modoCortePapel);
    copia.copiaParametros(nullptr);
    EXPECT_EQ(copia.parametros().mensagemPromocional, nullptr);
    EXPECT_EQ(copia.parametros().modoCortePapel, nullptr);
    EXPECT_EQ(copia.parametros().documentoTexto[1], nullptr);
}

TEST(DocumentoGeral, ChaveCompostaParaguaia) {
    DocumentoGenerico d;
    EXPECT_TRUE(d.configuraChaveEmpresaPY("1", ""));
    EXPECT_STREQ(d.CNPJ(), "00000001-0000000000");
    EXPECT_TRUE(d.configuraChaveEmpresaPY("80012345", "7"));
    EXPECT_STREQ(d.CNPJ(), "80012345-0000000007");
    // Too long to fit: refused, never cut.
    EXPECT_FALSE(d.configuraChaveEmpresaPY("800123456", "7"));
    EXPECT_FALSE(d.configuraChaveEmpresaPY("1", "12345678901"));
    EXPECT_STREQ(d.CNPJ(), "80012345-0000000007");
}

TEST(DocumentoGeral, ErroAceitaAPropriaMensagem) {
    DocumentoGenerico d;
    d.configuraErro(539, "duplicidade");
    d.configuraErro(540, d.mensagemErro());
    EXPECT_EQ(d.codigoErro(), 540);
    EXPECT_STREQ(d.mensagemErro(), "duplicidade");
    d.configuraErro(0, nullptr);
    EXPECT_EQ(d.mensagemErro(), nullptr);
}

TEST(ItemRetorno, DocumentoMensagemETexto) {
    ItemRetorno vazio;
    EXPECT_EQ(toma(vazio.dadosDocumento()), "");
    ItemRetorno item(carregado("<Consulta/>"), 100, "ok");
    EXPECT_EQ(toma(item.dadosDocumento()), "<Consulta/>");
    char* t = item.toString();
    EXPECT_STREQ(t, "status: 100 | mensagem: ok\n");
    EXPECT_EQ(item.toString(), item.toString());
    item.inicia(item.documento(), 101, item.mensagem());   // same document, own message
    EXPECT_STREQ(item.mensagem(), "ok");
    item.inicia(carregado("<Outro/>"), 102, nullptr);       // the first document goes
    EXPECT_STREQ(item.toString(), "status: 102 | mensagem: \n");
    DocumentoGeral* d = item.removeDocumento();
    EXPECT_EQ(item.documento(), nullptr);
    delete d;
    item.setFlag(4);
    EXPECT_TRUE(item.flag(6));
    EXPECT_FALSE(item.flag(1));
}

TEST(GerenteComunica, RetornoPorDocumento) {
    ComunicaRoteiro c(2, 0, nullptr, {});
    EXPECT_EQ(c.status(), 2);
    EXPECT_EQ(c.codigo(), 0);
    EXPECT_EQ(c.documentoRetornado(0), nullptr);
    std::unique_ptr<DocumentoGenerico> enviado(carregado("<Inutilizacao><tpAmb>1</tpAmb></Inutilizacao>"));
    EXPECT_EQ(c.configuraRetornoDocumento(enviado.get(), 999, "falha", nullptr), 0);
    EXPECT_EQ(enviado->codigoErro(), 0);
    EXPECT_EQ(c.configuraRetornoDocumento(nullptr, 999, "falha", nullptr), 0);

    ItemRetorno* item = new ItemRetorno();
    item->setDocumentoOrigem(enviado.get());
    c.listaDocumentoRetorno()->put(item);
    DocumentoGenerico* recibo = carregado("<Documento><x/></Documento>");
    EXPECT_EQ(c.configuraRetornoDocumento(enviado.get(), 999, "Falha ao gravar documento pendente", recibo), 1);
    EXPECT_EQ(enviado->codigoErro(), 999);
    EXPECT_EQ(c.documentoRetornado(0), recibo);
    EXPECT_EQ(c.quantidadeDocumentoRetornado(), 1);
    EXPECT_STREQ(c.toString(), "status: 2 | codigo: 0 | mensagem: \nretornos: 1\n\t[0]: status: 999 | mensagem: Falha ao gravar documento pendente\n");
    c.limpaListaRetorno();
    EXPECT_EQ(c.quantidadeDocumentoRetornado(), 0);
}

TEST(DocumentoConsultaKovrena, TextoDaConsulta) {
    struct Caso {
        const char* nome;
        void (*prepara)(DocumentoConsultaKovrena&);
        const char* esperado;
        int ambiente;
    } casos[] = {
        {"numero", [](DocumentoConsultaKovrena& c) { c.numero("1", 42, 0); },
         "<Consulta><NumeroInicial>42</NumeroInicial><NumeroFinal>42</NumeroFinal><Serie>1</Serie></Consulta>", 0},
        {"modelo versao emissor",
         [](DocumentoConsultaKovrena& c) {
             c.tipo("NFSe", "1.00", 0);
             c.emissor("11222333000181");
         },
         "<Consulta><ModeloDocumento>NFSe</ModeloDocumento><Versao>1.00</Versao><CnpjEmissor>11222333000181</CnpjEmissor>"
         "</Consulta>",
         0},
        {"completo",
         [](DocumentoConsultaKovrena& c) {
             c.tipo("NFSe", "2", '2');
             c.emissor("1");
             c.numero("A&B", 1, 9);
             c.chave("K");
             c.data("2024-01-01", nullptr);
         },
         "<Consulta><ModeloDocumento>NFSe</ModeloDocumento><Versao>2</Versao><tpAmb>2</tpAmb><CnpjEmissor>1</CnpjEmissor>"
         "<NumeroInicial>1</NumeroInicial><NumeroFinal>9</NumeroFinal><Serie>A&amp;B</Serie><ChaveAcesso>K</ChaveAcesso>"
         "<DataEmissaoInicial>2024-01-01</DataEmissaoInicial><DataEmissaoFinal>2024-01-01</DataEmissaoFinal></Consulta>",
         2},
    };
    for (const Caso& c : casos) {
        DocumentoConsultaKovrena d;
        c.prepara(d);
        d.emite();
        EXPECT_STREQ(d.dados(), c.esperado) << c.nome;
        EXPECT_EQ(d.ambiente(), c.ambiente) << c.nome;
        EXPECT_EQ(d.tipo(), (uint32_t)DOC_KOVRENA);
        // The consultation options reach nobody: the parameter reader keeps none of them.
        EXPECT_EQ(d.parametrosUsuario(), nullptr);
    }
}

}  // namespace
